#include "transcription/speech_models.h"

#include <QCoreApplication>
#include <QThread>

#include "library/installed.h"
#include "library/library.h"
#include "library/localization.h"
#include "library/prefs.h"
#include "stt/builtin_engines.h"
#include "stt/model_recommender.h"
#include "stt/stt_language.h"
#include "transcription/speech_backends.h"
#include "transcription/transcriber.h"

namespace quorilo::transcription {

SpeechModels::SpeechModels(stt::OfflineSpeech& manager, LanguageSource systemLanguages, Context context,
                           QObject* parent)
    : QObject(parent), manager_(manager), systemLanguages_(std::move(systemLanguages)), context_(std::move(context)) {
    // Announcements come on whatever thread made the change. The running
    // downloads are taken at that moment: by the time the main thread handles
    // it, a later download may have ended too and must not be judged by this one.
    listener_ = manager_.addChangeListener([this](const stt::OfflineSpeech::Change& change) {
        const uint64_t sequence = ++announcements_;
        if (registering_ && QThread::currentThread() == thread() && !registration_) registration_ = sequence;
        auto error = change.errorDescription();
        auto downloading = manager_.downloading();
        QMetaObject::invokeMethod(
            this,
            [this, error = std::move(error), sequence, downloading = std::move(downloading)] {
                changed(error, sequence, downloading);
            },
            Qt::QueuedConnection);
    });
}

SpeechModels::~SpeechModels() { manager_.removeChangeListener(listener_); }

SpeechModels& SpeechModels::shared() { return library::Installed<SpeechModels>::require("SpeechModels"); }

void SpeechModels::install(SpeechModels* instance) { library::Installed<SpeechModels>::install(instance); }

std::string SpeechModels::systemLanguage() const {
    const auto languages = systemLanguages_ ? systemLanguages_() : std::vector<std::string>{};
    for (const auto& l : languages) {
        std::string base = stt::STTLanguage::base(l);
        if (!base.empty() && base != "c" && base != "posix") return base;
    }
    return "en";
}

std::optional<SpeechModels::EngineChoice> SpeechModels::engine(const std::optional<std::string>& language) const {
    try {
        auto preferred = manager_.catalog().model(manager_.preferredId());
        // A built-in engine cannot detect the language: the system's stands in.
        if (preferred && preferred->isBuiltIn() && !language) return manager_.engineFor(systemLanguage());
        if (language) return manager_.engineFor(*language);
        if (auto choice = manager_.autoEngine()) return choice;
        return manager_.engineFor(systemLanguage());
    } catch (...) {
        return std::nullopt;
    }
}

bool SpeechModels::fits(const stt::ModelDescriptor& m) const {
    if (m.engineId == stt::AppleEngines::analyzerEngineId && !manager_.isAvailable(m)) return false;
    return manager_.fitsDevice(m);
}

std::vector<stt::ModelDescriptor> SpeechModels::downloadable() const {
    std::vector<stt::ModelDescriptor> out;
    for (auto& m : manager_.models())
        if (!m.isBuiltIn()) out.push_back(std::move(m));
    return out;
}

std::vector<stt::ModelDescriptor> SpeechModels::installed() const {
    std::vector<stt::ModelDescriptor> out;
    for (auto& m : downloadable())
        if (manager_.isInstalled(m)) out.push_back(std::move(m));
    return out;
}

std::vector<stt::ModelDescriptor> SpeechModels::builtIn() const {
    std::vector<stt::ModelDescriptor> out;
    for (auto& m : manager_.models()) {
        if (!m.isBuiltIn()) continue;
        if (m.engineId == stt::AppleEngines::analyzerEngineId && !manager_.isAvailable(m)) continue;
        out.push_back(std::move(m));
    }
    return out;
}

std::optional<stt::ModelDescriptor> SpeechModels::recommended() const {
    std::vector<stt::ModelDescriptor> candidates;
    for (auto& m : downloadable())
        if (!m.languages && fits(m)) candidates.push_back(std::move(m));
    if (candidates.empty()) return std::nullopt;
    std::set<std::string> have;
    for (const auto& m : installed()) have.insert(m.id());
    return stt::ModelRecommender::recommend(candidates, manager_.device(), std::nullopt,
                                            stt::ModelRecommender::Goal::balanced, have);
}

void SpeechModels::install(const stt::ModelDescriptor& m, bool anyway) {
    if (!fits(m)) return;
    const bool wifiOnly = context_.wifiOnly ? context_.wifiOnly() : true;
    if (!anyway && wifiOnly && context_.network && context_.network->isExpensive()) {
        setCellularAsk(m);
        return;
    }
    registration_.reset();
    registering_ = true;
    manager_.install(m);
    registering_ = false;
    // Counted from the announcement that registered the download: every later
    // one either still lists it or saw it end. A small download can end before
    // install() returns, so the counter as it stands now could already include
    // that end, and the model would look as if it were installing for ever.
    installing_.insert_or_assign(m.id(), registration_.value_or(announcements_.load()));
}

void SpeechModels::confirmCellular() {
    auto m = cellularAsk_;
    setCellularAsk(std::nullopt);
    if (m) install(*m, true);
}

void SpeechModels::dismissCellular() { setCellularAsk(std::nullopt); }

std::string SpeechModels::alertTitle(const std::optional<stt::ModelDescriptor>& m) {
    return m ? m->shownName() : "";
}

std::set<std::string> SpeechModels::installing() const {
    std::set<std::string> out;
    for (const auto& [id, since] : installing_) out.insert(id);
    return out;
}

void SpeechModels::changed(std::optional<std::string> error, uint64_t sequence,
                           const std::map<std::string, double>& downloadingThen) {
    ++tick_;
    emit tickChanged();
    finishInstalls(error.has_value(), sequence, downloadingThen);
    if (error) setLastError(std::move(error));
    requeueWaiting();
}

void SpeechModels::finishInstalls(bool failed, uint64_t sequence,
                                  const std::map<std::string, double>& downloadingThen) {
    // Ended by the time of this announcement: asked before it, and not running at it.
    std::vector<std::string> ended;
    for (const auto& [id, since] : installing_)
        if (sequence > since && !downloadingThen.count(id)) ended.push_back(id);
    for (const auto& id : ended) installing_.erase(id);
    if (!failed) return;
    for (const auto& id : ended) {
        auto m = manager_.catalog().model(id);
        // Only a download that did not end installed failed; another one that
        // ended at the same time keeps its model.
        if (m && !manager_.isInstalled(*m)) manager_.remove(*m);
    }
}

void SpeechModels::pruneUnusable() {
    const auto running = manager_.downloading();
    for (const auto& m : installed())
        if (!fits(m) && !running.count(m.id())) manager_.remove(m);
}

void SpeechModels::requeueWaiting() {
    if (installed().empty() || !context_.liveNotes || !context_.enqueue) return;
    for (const auto& n : context_.liveNotes()) {
        if (n.status != library::TranscriptStatus::none || n.error != "no_model" || !n.audioFile) continue;
        if (context_.hasAudioFile && !context_.hasAudioFile(n)) continue;
        context_.enqueue(n.id);
    }
}

void SpeechModels::setLastError(std::optional<std::string> e) {
    if (e == lastError_) return;
    lastError_ = std::move(e);
    emit lastErrorChanged();
}

void SpeechModels::setCellularAsk(std::optional<stt::ModelDescriptor> m) {
    if (m == cellularAsk_) return;
    cellularAsk_ = std::move(m);
    emit cellularAskChanged();
}

}  // namespace quorilo::transcription
