/*
 * Looks up a key in the localizer and converts it for Qt.
 */
#include "app/settings/settings_context.h"

#include "library/localization.h"

namespace quorilo::app {

QString SettingsContext::text(const std::string& key) const { return QString::fromStdString(localizer.raw(key)); }

}  // namespace quorilo::app
