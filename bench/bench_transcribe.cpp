// bench_transcribe ENGINE_ID FILE [--language CODE] [--diarize] [--speakers N]
// Runs the transcription pipeline on FILE; prints the transcript JSON on stdout
// and the run's metrics on stderr (with --diarize, also the number of speakers
// the transcript names).
#include <charconv>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "bench_engines.h"
#include "stt/stt_pipeline.h"
#include "stt/transcript_exporter.h"

namespace {

// Lists the ids that engineIds() gives, each after a space, and returns 2 so that main can end
// with "return usage()"; a failed run returns 1 instead.
int usage() {
    std::string ids;
    for (const auto& id : quorilo::bench::engineIds()) ids += " " + id;
    std::fprintf(stderr,
                 "usage: bench_transcribe ENGINE_ID FILE [--language CODE] [--diarize] [--speakers N]\n"
                 "engines:%s\n",
                 ids.c_str());
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace quorilo::stt;
    if (argc < 3) return usage();
    const std::string engineId = argv[1];
    const std::string file = argv[2];
    STTOptions options;
    bool diarize = false;
    SpeakerDiarizationOptions diarization;
    for (int i = 3; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option that needs a value but stands last fails the i + 1 < argc test and falls
        // through to usage(); ++i steps over the value so that it is not read as an option.
        if (arg == "--language" && i + 1 < argc) {
            options.language = argv[++i];
        } else if (arg == "--diarize") {
            diarize = true;
        } else if (arg == "--speakers" && i + 1 < argc) {
            const char* text = argv[++i];
            int64_t n = 0;
            auto [end, ec] = std::from_chars(text, text + std::strlen(text), n);
            // from_chars stops at the first character that is not a digit, so "3" passes while
            // "3x" leaves end on the x and is refused; empty or overflowing text sets ec, and 0 or
            // less fails n < 1.
            if (ec != std::errc() || *end != '\0' || n < 1) return usage();
            diarization.numberOfSpeakers = n;
        } else {
            return usage();
        }
    }
    auto engine = quorilo::bench::makeEngine(engineId);
    if (!engine) {
        std::fprintf(stderr, "unknown engine: %s\n", engineId.c_str());
        return usage();
    }
    try {
        // The pointer stays null without --diarize, even if --speakers was given; the owner lives
        // here, past the call that borrows it.
        auto diarizer = diarize ? quorilo::bench::makeDiarizer() : nullptr;
        const Transcript t = STTPipeline::transcribe(file, *engine, options, diarizer.get(), diarization);
        const std::string text = TranscriptExporter::exportTranscript(t, ExportFormat::json, ExportOptions{});
        std::printf("%s\n", text.c_str());
        // Needs transcribe to have set metrics, as the optional is read unchecked.
        const TranscriptionMetrics& m = *t.metrics;
        std::fprintf(stderr, "loadTime=%.6f processingTime=%.6f audioDuration=%.6f rtf=%.6f", m.loadTime,
                     m.processingTime, m.audioDuration, m.rtf());
        // Tests the value itself, not the flag, so the field is left out when no time was
        // recorded.
        if (m.diarizationTime) std::fprintf(stderr, " diarizationTime=%.6f", *m.diarizationTime);
        if (diarize) std::fprintf(stderr, " speakers=%zu", t.speakers.size());
        std::fprintf(stderr, "\n");
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
