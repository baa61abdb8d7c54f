#pragma once
// The about pane: the version, and the product site's privacy, terms and
// support pages, opened with the desktop's handler.
#include <QWidget>

#include "app/settings/settings_context.h"

namespace quorilo::app {

class AboutSettings : public QWidget {
    Q_OBJECT
public:
    AboutSettings(const SettingsContext& context, QWidget* parent = nullptr);

    // "<version> (<build>)".
    static QString versionText();
};

}  // namespace quorilo::app
