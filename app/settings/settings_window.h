#pragma once
// The settings window: four panes (meetings, general, speech models, about)
// over the program's services. The panes keep no settings of their own: each
// control is bound both ways to a service property, so a change here is
// written at once and a change made elsewhere shows at once.
//
// A new interface language rebuilds the panes in that language (the tab shown
// stays) and is then announced, for the rest of the program to follow.
#include <QDialog>

#include <string>
#include <vector>

#include "app/settings/settings_context.h"

class QTabWidget;

namespace quorilo::app {

class SettingsWindow : public QDialog {
    Q_OBJECT
public:
    static constexpr int kWidth = 560;
    static constexpr int kHeight = 520;
    enum Tab { meetings = 0, general = 1, models = 2, about = 3 };

    explicit SettingsWindow(SettingsContext context, QWidget* parent = nullptr);

    QTabWidget* tabs() const { return tabs_; }
    void showTab(Tab tab);

signals:
    // The panes were rebuilt in the interface language just chosen.
    void interfaceLanguageChanged();

private:
    void build();
    void rebuild();

    SettingsContext c_;
    std::vector<std::string> uiLanguages_;
    QTabWidget* tabs_ = nullptr;
    bool rebuildQueued_ = false;
};

}  // namespace quorilo::app
