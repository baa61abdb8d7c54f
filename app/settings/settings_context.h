#pragma once
// What the settings panes work on: the program's service objects, handed in by
// the composition root (never looked up through shared()), and how links open.
#include <QString>
#include <QUrl>

#include <functional>
#include <string>

namespace quorilo::capture {
class MacPrefs;
class MeetingDetector;
}  // namespace quorilo::capture
namespace quorilo::library {
class Localizer;
class Prefs;
}  // namespace quorilo::library
namespace quorilo::transcription {
class SpeechModels;
}

namespace quorilo::app {

class Router;

struct SettingsContext {
    capture::MacPrefs& macPrefs;
    capture::MeetingDetector& detector;
    library::Prefs& prefs;
    library::Localizer& localizer;
    transcription::SpeechModels& speechModels;
    Router& router;
    // Hands a link to the desktop's handler (QDesktopServices when left empty).
    std::function<void(const QUrl&)> openUrl;

    // The key's text in the interface language.
    QString text(const std::string& key) const;
};

}  // namespace quorilo::app
