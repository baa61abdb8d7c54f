#pragma once
// The speech-models pane: the built-in recogniser and the downloadable Whisper
// models, the one in use and the recommended one; choosing, downloading with
// progress, cancelling, and removing after a confirmation. Everything shown is
// read from the model manager again on each change it announces.
#include <QPointer>
#include <QWidget>

#include <optional>
#include <string>

#include "app/settings/model_rows.h"
#include "app/settings/settings_context.h"

class QGroupBox;
class QListView;
class QMessageBox;

namespace quorilo::app {

class CellularDownloadAlert;
class ModelList;
class ModelRowDelegate;

class MacModelsView : public QWidget {
    Q_OBJECT
public:
    MacModelsView(const SettingsContext& context, QWidget* parent = nullptr);

    // The list that shows the model, and the rectangle of one of its row's
    // buttons in that list's viewport; none when the row does not offer it.
    QListView* listOf(const std::string& modelId) const;
    std::optional<QRect> actionRect(const std::string& modelId, ModelAction action) const;
    const ModelRow* row(const std::string& modelId) const;

    // The open dialogs, if any.
    QMessageBox* removeConfirmation() const;
    QMessageBox* cellularConsent() const;

private:
    void refresh();
    void act(const QString& modelId, ModelAction action);
    void confirmRemoval(const stt::ModelDescriptor& model);
    void downloadFailed();
    QListView* makeList(ModelList* model);
    bool keyPressed(QListView* list, QKeyEvent* event);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    const SettingsContext& c_;
    ModelRowDelegate* delegate_;
    ModelList* builtInRows_;
    ModelList* downloadRows_;
    QGroupBox* builtInSection_;
    QListView* builtInList_;
    QListView* downloadList_;
    CellularDownloadAlert* cellular_;
    std::optional<stt::ModelDescriptor> toRemove_;
    QPointer<QMessageBox> removeBox_;
};

}  // namespace quorilo::app
