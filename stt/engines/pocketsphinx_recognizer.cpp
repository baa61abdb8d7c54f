#include "stt/engines/pocketsphinx_recognizer.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include <pocketsphinx.h>
#include <sphinxbase/cmn.h>
#include <sphinxbase/fe.h>

#include "stt/stt_error.h"

namespace quorilo::stt {

struct PocketSphinxRecognizer::Decoder {
    cmd_ln_t* config = nullptr;
    ps_decoder_t* ps = nullptr;
    double frameRate = 100;
    // The cepstral mean the model starts with, for a request without speech.
    // The decoder adapts its mean as it listens and keeps it across requests,
    // so every request sets its own before decoding.
    std::vector<mfcc_t> initialMean;
    std::mutex lock;  // one utterance at a time

    void setMean(const std::vector<mfcc_t>& mean) {
        cmn_t* cmn = ps_get_feat(ps)->cmn_struct;
        if (!cmn || mean.size() != static_cast<std::size_t>(cmn->veclen)) return;
        cmn_live_set(cmn, mean.data());
    }

    ~Decoder() {
        if (ps) ps_free(ps);
        if (config) cmd_ln_free_r(config);
    }
};

namespace {

int16_t toPCM16(float x) {
    if (!(x == x)) return 0;  // NaN
    const float scaled = std::clamp(x, -1.0f, 1.0f) * 32767.0f;
    return static_cast<int16_t>(std::lrintf(scaled));
}

// The mean cepstrum of the frames the decoder will hear of this audio (its
// voice detector drops the rest). The model's stored mean fits its training
// recordings; a microphone, room or voice far from them needs its own, and
// starting from the model's made real speech come out much worse than the
// same audio through pocketsphinx's own command line. Empty when no frame is
// speech or when stopped.
std::vector<mfcc_t> meanOfSpeechFrames(fe_t* fe, const std::vector<int16_t>& pcm, const std::atomic<bool>& stop) {
    const int width = fe_get_output_size(fe);
    if (width <= 0 || fe_start_utt(fe) < 0) return {};
    constexpr int32 kFrames = 256;
    std::vector<mfcc_t> storage(static_cast<std::size_t>(kFrames) * width);
    std::vector<mfcc_t*> rows(kFrames);
    for (int32 i = 0; i < kFrames; ++i) rows[i] = storage.data() + static_cast<std::size_t>(i) * width;
    std::vector<double> sum(width, 0.0);
    long count = 0;
    const auto add = [&](int32 n) {
        for (int32 f = 0; f < n; ++f)
            for (int c = 0; c < width; ++c) sum[c] += MFCC2FLOAT(rows[f][c]);
        count += n;
    };
    for (std::size_t at = 0; at < pcm.size(); at += kPocketSphinxBlockSamples) {
        if (stop.load()) return {};
        const int16* block = pcm.data() + at;
        std::size_t left = std::min(kPocketSphinxBlockSamples, pcm.size() - at);
        while (left > 0) {
            const std::size_t before = left;
            int32 n = kFrames, first = 0;
            if (fe_process_frames(fe, &block, &left, rows.data(), &n, &first) < 0) return {};
            add(n);
            if (n == 0 && left == before) break;
        }
    }
    int32 n = 0;
    fe_end_utt(fe, rows[0], &n);
    add(std::min(n, 1));
    if (count == 0) return {};
    std::vector<mfcc_t> mean(width);
    for (int c = 0; c < width; ++c) mean[c] = FLOAT2MFCC(static_cast<float>(sum[c] / count));
    return mean;
}

// Entries of the noise dictionary and sentence marks: "<s>", "</s>", "<sil>",
// "[NOISE]", "[SPEECH]", older "++NOISE++".
bool isFiller(const std::string& word) {
    return word.empty() || word.front() == '<' || word.front() == '[' || word.starts_with("++");
}

// "read(2)" is the dictionary's second pronunciation of "read".
std::string withoutPronunciationMark(std::string word) {
    if (word.size() < 3 || word.back() != ')') return word;
    const auto open = word.rfind('(');
    if (open == std::string::npos || open == 0 || open + 2 > word.size() - 1) return word;
    for (std::size_t i = open + 1; i + 1 < word.size(); ++i)
        if (word[i] < '0' || word[i] > '9') return word;
    word.erase(open);
    return word;
}

class PocketSphinxTask : public RecognitionTask {
public:
    PocketSphinxTask(std::shared_ptr<PocketSphinxRecognizer::Decoder> decoder, RecognitionRequest request,
                     RecognitionResultHandler handler)
        : decoder_(std::move(decoder)), request_(std::move(request)), handler_(std::move(handler)) {
        thread_ = std::thread([this] { run(); });
    }
    ~PocketSphinxTask() override {
        cancel();
        if (thread_.joinable()) thread_.join();
    }
    void cancel() override { cancelled_.store(true); }

private:
    void fail(long code, std::string description) {
        RecognitionError e{kPocketSphinxErrorDomain, code, std::move(description)};
        handler_(nullptr, &e);
    }

    // The words of the utterance just ended, in stream time.
    void collect(ps_decoder_t* ps, std::vector<RecognizedSegment>& out) const {
        logmath_t* lmath = ps_get_logmath(ps);
        for (ps_seg_t* seg = ps_seg_iter(ps); seg; seg = ps_seg_next(seg)) {
            const char* raw = ps_seg_word(seg);
            std::string word = withoutPronunciationMark(raw ? raw : "");
            if (isFiller(word)) continue;
            int sf = 0, ef = 0;
            ps_seg_frames(seg, &sf, &ef);
            int32 ascr = 0, lscr = 0, lback = 0;
            const double p = logmath_exp(lmath, ps_seg_prob(seg, &ascr, &lscr, &lback));
            RecognizedSegment s;
            s.substring = std::move(word);
            s.timestamp = sf / decoder_->frameRate;
            s.duration = std::max(0, ef + 1 - sf) / decoder_->frameRate;
            s.confidence = pocketSphinxConfidence(p, s.duration);
            out.push_back(std::move(s));
        }
    }

    void run() {
        if (!decoder_) return fail(kPocketSphinxNotLoadedCode, "The speech recogniser is not loaded.");
        RecognitionResult result;
        result.isFinal = true;
        {
            std::lock_guard guard(decoder_->lock);
            ps_decoder_t* ps = decoder_->ps;
            // Each request is a stream of its own: segment times count from its
            // start and it is normalised by its own speech, never by what an
            // earlier request heard.
            const std::vector<float>& in = request_.buffer;
            std::vector<int16_t> pcm(in.size());
            std::transform(in.begin(), in.end(), pcm.begin(), toPCM16);
            const std::vector<mfcc_t> ownMean = meanOfSpeechFrames(ps_get_fe(ps), pcm, cancelled_);
            decoder_->setMean(ownMean.empty() ? decoder_->initialMean : ownMean);
            if (ps_start_stream(ps) < 0 || ps_start_utt(ps) < 0)
                return fail(kPocketSphinxDecodeFailedCode, "The speech recogniser could not start.");
            // The decoder drops the silence between stretches of speech, and the
            // frames of an utterance are placed in the stream from where its last
            // stretch began. So every stretch of speech is an utterance of its
            // own, ended as soon as the decoder hears silence again; its words
            // then keep their true times.
            bool inSpeech = false;
            for (std::size_t at = 0; at < pcm.size(); at += kPocketSphinxBlockSamples) {
                if (cancelled_.load()) {
                    ps_end_utt(ps);
                    return fail(kPocketSphinxCancelledCode, "The recognition request was cancelled.");
                }
                const std::size_t n = std::min(kPocketSphinxBlockSamples, pcm.size() - at);
                if (ps_process_raw(ps, pcm.data() + at, n, FALSE, FALSE) < 0) {
                    ps_end_utt(ps);
                    return fail(kPocketSphinxDecodeFailedCode, "The speech recogniser could not decode the audio.");
                }
                const bool speech = ps_get_in_speech(ps) != 0;
                if (inSpeech && !speech) {
                    if (ps_end_utt(ps) < 0)
                        return fail(kPocketSphinxDecodeFailedCode, "The speech recogniser could not finish.");
                    collect(ps, result.segments);
                    if (ps_start_utt(ps) < 0)
                        return fail(kPocketSphinxDecodeFailedCode, "The speech recogniser could not start.");
                }
                inSpeech = speech;
            }
            if (ps_end_utt(ps) < 0) return fail(kPocketSphinxDecodeFailedCode, "The speech recogniser could not finish.");
            collect(ps, result.segments);
        }
        handler_(&result, nullptr);
    }

    std::shared_ptr<PocketSphinxRecognizer::Decoder> decoder_;
    RecognitionRequest request_;
    RecognitionResultHandler handler_;
    std::atomic<bool> cancelled_{false};
    std::thread thread_;
};

}  // namespace

float pocketSphinxConfidence(double posterior, double seconds) {
    constexpr double kLongestPlainWord = 0.4;
    if (!std::isfinite(posterior) || !(posterior > 0)) return 0.0f;
    double c = std::sqrt(std::min(posterior, 1.0));
    if (seconds > kLongestPlainWord) c *= (kLongestPlainWord / seconds) * (kLongestPlainWord / seconds);
    return static_cast<float>(c);
}

PocketSphinxRecognizer::PocketSphinxRecognizer(PocketSphinxModel model) : model_(std::move(model)) {}
PocketSphinxRecognizer::~PocketSphinxRecognizer() = default;

bool PocketSphinxRecognizer::isAvailable() const { return decoder_ != nullptr; }

void PocketSphinxRecognizer::load() {
    if (decoder_) return;
    auto d = std::make_shared<Decoder>();
    const std::string hmm = model_.acousticModel.string(), lm = model_.languageModel.string(),
                      dict = model_.dictionary.string();
    // The decoder's log goes nowhere: its chatter is not the user's business.
    d->config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.c_str(), "-lm", lm.c_str(), "-dict", dict.c_str(),
                            "-samprate", "16000", "-logfn", "/dev/null", nullptr);
    if (d->config) d->ps = ps_init(d->config);
    if (!d->ps) throw STTError::engineUnavailable("PocketSphinx could not load the " + model_.locale + " model");
    const int32 frate = cmd_ln_int32_r(d->config, "-frate");
    if (frate > 0) d->frameRate = frate;
    if (const cmn_t* cmn = ps_get_feat(d->ps)->cmn_struct; cmn && cmn->cmn_mean)
        d->initialMean.assign(cmn->cmn_mean, cmn->cmn_mean + cmn->veclen);
    decoder_ = std::move(d);
}

std::shared_ptr<RecognitionTask> PocketSphinxRecognizer::recognitionTask(RecognitionRequest request,
                                                                         RecognitionResultHandler handler) {
    return std::make_shared<PocketSphinxTask>(decoder_, std::move(request), std::move(handler));
}

}  // namespace quorilo::stt
