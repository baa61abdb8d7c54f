/*
 * Sums several recordings into one M4A in two stages: each file is opened and screened by length,
 * then the surviving decoders are pulled block by block into one shared buffer. A block is summed,
 * limited and written before the next is read, so memory does not grow with the recording's
 * length. The common format is derived from every surviving decoder, so it is set after the last
 * one is opened and before the first read.
 */
#include "capture/audio_mix.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <system_error>

#include "audio/peak_limiter.h"
#include "capture/audio_decoder.h"
#include "capture/capture_error.h"
#include "library/audio_transcode.h"
#include "library/m4a_writer.h"
#include "stt/stt_error.h"

namespace quorilo::capture::AudioMix {

namespace fs = std::filesystem;

bool lastsLongerThan(const fs::path& file, double seconds, std::stop_token stop) {
    AudioDecoder decoder(file, stop);
    if (const double stated = decoder.statedDuration(); stated > 0) return stated > seconds;
    decoder.setOutput(decoder.sampleRate(), 1);
    std::vector<float> scratch(8192);
    // At 48000 Hz, 0.2 s makes 9600 frames: a first read of 8192 is not enough, a second brings
    // 16384 and answers true. With one output channel the buffer's size is also its frame count.
    const double wanted = seconds * decoder.sampleRate();
    size_t frames = 0;
    for (size_t n; (n = decoder.addInto(scratch.data(), scratch.size())) > 0;) {
        if (stop.stop_requested()) throw stt::CancellationError();
        frames += n;
        if (static_cast<double>(frames) > wanted) return true;
        // addInto() adds to what the buffer holds, so old samples would pile up without this.
        std::fill(scratch.begin(), scratch.end(), 0.0f);
    }
    return false;
}

void mix(const std::vector<fs::path>& files, const fs::path& out, std::stop_token stop) {
    std::vector<std::unique_ptr<AudioDecoder>> inputs;
    // A file that cannot be read leaves the others their mix; it is reported
    // only when nothing else is left, so that the caller keeps the files.
    std::exception_ptr unreadable;
    for (const auto& file : files) {
        try {
            auto decoder = std::make_unique<AudioDecoder>(file, stop);
            // The check opens a decoder of its own, which leaves this one unread and still free to
            // take its output format.
            if (!lastsLongerThan(file, kMinimumSeconds, stop)) continue;
            inputs.push_back(std::move(decoder));
        } catch (const library::NoAudioError&) {
            continue;  // no audio track: not part of the mix
        } catch (const library::MediaError&) {
            if (!unreadable) unreadable = std::current_exception();
        }
    }
    if (inputs.empty()) {
        if (unreadable) std::rethrow_exception(unreadable);
        throw CaptureError(CaptureError::Kind::nothingRecorded);
    }

    int rate = 0, channels = 0;
    for (const auto& in : inputs) {
        rate = std::max(rate, in->sampleRate());
        // Mono inputs alone give a mono mix; a mono and a six-channel file give two channels.
        channels = std::max(channels, std::min(in->channels(), 2));
    }
    rate = library::M4AWriter::supportedRate(rate);
    for (auto& in : inputs) in->setOutput(rate, channels);

    std::error_code ec;
    fs::remove(out, ec);
    library::M4AWriter writer(out, rate, channels);
    audio::PeakLimiter limiter(rate);
    constexpr size_t kBlock = 8192;
    std::vector<float> block(kBlock * static_cast<size_t>(channels));
    for (;;) {
        if (stop.stop_requested()) throw stt::CancellationError();
        std::fill(block.begin(), block.end(), 0.0f);
        size_t longest = 0;
        // An ended input adds nothing. If one input gives 8192 frames and another its last 3000,
        // the block is 8192 long and its tail carries the first input alone.
        for (auto& in : inputs) longest = std::max(longest, in->addInto(block.data(), kBlock));
        if (longest == 0) break;
        limiter.process(block.data(), longest, channels);
        writer.write(block.data(), longest);
    }
    writer.finish();
}

}  // namespace quorilo::capture::AudioMix
