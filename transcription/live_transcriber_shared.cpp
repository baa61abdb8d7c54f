// The application's live transcriber over the shared services.
#include <QCoreApplication>

#include "library/library.h"
#include "library/localization.h"
#include "library/prefs.h"
#include "transcription/live_transcriber.h"
#include "transcription/speech_models.h"
#include "transcription/study_hook.h"

namespace quorilo::transcription {

LiveTranscriber& LiveTranscriber::shared() {
    static LiveTranscriber* instance = [] {
        static StudyHook hook;  // an adopted transcript drafts study cards like a batch one
        Services s;
        s.engine = [](const std::optional<std::string>& language) { return SpeechModels::shared().engine(language); };
        s.systemLanguage = [] { return SpeechModels::shared().systemLanguage(); };
        s.hook = &hook;
        s.text = [](const std::string& key) { return library::L::raw(key); };
        return new LiveTranscriber(library::Library::shared(), library::Prefs::shared(), std::move(s),
                                   QCoreApplication::instance());
    }();
    return *instance;
}

}  // namespace quorilo::transcription
