#pragma once
// Asks before a download on a metered network: shown while the model manager
// holds a model waiting for the user's consent. "Download" starts it anyway,
// every other answer (cancel, closing the dialog) drops it.
#include <QObject>
#include <QPointer>

#include "app/settings/settings_context.h"

class QMessageBox;
class QWidget;

namespace quorilo::app {

class CellularDownloadAlert : public QObject {
    Q_OBJECT
public:
    CellularDownloadAlert(const SettingsContext& context, QWidget* window);
    ~CellularDownloadAlert() override;

    QMessageBox* dialog() const;

private:
    void follow();

    const SettingsContext& c_;
    QWidget* window_;
    QPointer<QMessageBox> box_;
};

}  // namespace quorilo::app
