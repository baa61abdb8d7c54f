#include "capture/audio_mix.h"
#include "capture/capture_controller.h"
#include "capture/mic_recorder.h"
#include "capture/recorder.h"
#include "capture/system_audio_tap.h"
#include "library/audio_transcode.h"

namespace quorilo::capture {

CaptureController::Parts CaptureController::standardParts(const Services& s) {
    Parts parts;
    audio::PulseContext* pulse = &s.pulse;
    parts.makeTap = [pulse](const TapSelection& selection) { return std::make_unique<SystemAudioTap>(*pulse, selection); };
    parts.makeMic = [pulse](bool echoCancel) { return std::make_unique<MicRecorder>(*pulse, echoCancel); };
    parts.mix = [](const std::vector<std::filesystem::path>& files, const std::filesystem::path& out) {
        AudioMix::mix(files, out);
    };
    // A capture file is AAC already: its packets are copied into a plain M4A.
    parts.finalize = [](const std::filesystem::path& file, const std::filesystem::path& out) {
        library::AudioTranscode::extractToM4A(file, out);
    };
    library::Library* library = &s.library;
    library::Prefs* prefs = &s.prefs;
    CaptureHost* host = &s.host;
    parts.importFile = [library, prefs, host](const std::filesystem::path& file, const std::string& title,
                                              library::Date createdAt) {
        Importer::Context ctx{*library, *prefs, host};
        return Importer::importFile(ctx, file, title, createdAt, false);
    };
    parts.includeMic = s.includeMic;
    parts.prefs = &s.prefs;
    parts.live = s.live;
    parts.activity = s.activity;
    parts.host = &s.host;
    parts.defaultTitle = [](library::Date d) { return Recorder::defaultTitle(d); };
    parts.captureRoot = s.dataRoot / "captures";
    return parts;
}

}  // namespace quorilo::capture
