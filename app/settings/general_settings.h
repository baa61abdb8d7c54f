#pragma once
// The general pane: the login item, the taskbar icon, the interface language
// and the transcription settings.
#include <QWidget>

#include <string>
#include <vector>

#include "app/settings/settings_context.h"

class QCheckBox;
class QComboBox;

namespace quorilo::app {

class GeneralSettings : public QWidget {
    Q_OBJECT
public:
    // uiLanguages: the codes of the shipped interface languages, sorted.
    GeneralSettings(const SettingsContext& context, const std::vector<std::string>& uiLanguages,
                    QWidget* parent = nullptr);

private:
    QComboBox* interfaceLanguages(const std::vector<std::string>& codes);
    QComboBox* transcriptionLanguages();
    void loginToggled(bool on);

    const SettingsContext& c_;
    QCheckBox* login_;
};

}  // namespace quorilo::app
