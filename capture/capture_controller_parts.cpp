/*
 * Binds the controller's replaceable hooks to the real recorders, FFmpeg work, importer and
 * library. The hooks hold pointers or references to those services and run long after
 * standardParts returns, so the services must outlive every copy of the returned Parts.
 */
#include "capture/audio_mix.h"
#include "capture/capture_controller.h"
#include "capture/mic_recorder.h"
#include "capture/recorder.h"
#include "capture/system_audio_tap.h"
#include "library/audio_transcode.h"
#include "library/library.h"

namespace quorilo::capture {

CaptureController::Parts CaptureController::standardParts(const Services& s) {
    Parts parts;
    // Captured as a pointer because the Services struct itself may be gone when a recorder is
    // made.
    audio::PulseContext* pulse = &s.pulse;
    parts.makeTap = [pulse](const TapSelection& selection) { return std::make_unique<SystemAudioTap>(*pulse, selection); };
    parts.makeMic = [pulse](bool echoCancel) { return std::make_unique<MicRecorder>(*pulse, echoCancel); };
    parts.mix = [](const std::vector<std::filesystem::path>& files, const std::filesystem::path& out,
                   std::stop_token stop) { AudioMix::mix(files, out, stop); };
    // A capture file is AAC already: its packets are copied into a plain M4A.
    parts.finalize = [](const std::filesystem::path& file, const std::filesystem::path& out, std::stop_token stop) {
        library::AudioTranscode::extractToM4A(file, out, stop);
    };
    std::shared_ptr<ImportRunner> importer;
    // The empty deleter leaves a passed-in importer with its owner; one made here instead lives as
    // long as a copy of importFile holds it.
    if (s.importer) importer = std::shared_ptr<ImportRunner>(s.importer, [](ImportRunner*) {});
    else importer = std::make_shared<ImportRunner>(Importer::Context{s.library, s.prefs, &s.host});
    parts.importFile = [importer](const std::filesystem::path& file, const std::string& title,
                                  library::Date createdAt, Parts::Imported done) {
        // False turns transcription off, since the controller decides that itself after the
        // import.
        importer->importFile(file, title, createdAt, false, std::move(done));
    };
    parts.includeMic = s.includeMic;
    parts.prefs = &s.prefs;
    parts.live = s.live;
    parts.activity = s.activity;
    parts.host = &s.host;
    parts.defaultTitle = [](library::Date d) { return Recorder::defaultTitle(d); };
    parts.captureRoot = s.dataRoot / "captures";
    parts.unnamedAudio = [library = &s.library] { return library->unnamedAudioFiles(); };
    // Binds to the library itself, not to the Services struct.
    parts.hasNote = [&library = s.library](int64_t id) { return library.lookup(id) != nullptr; };
    return parts;
}

}  // namespace quorilo::capture
