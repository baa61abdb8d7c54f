/*
 * Turns the state of the model manager into plain row values for the pane. modelRows() works out
 * the active and recommended models and the running downloads once, then fills each row from them,
 * so the rows of one call agree. What a row offers follows from those values alone, in actions().
 */
#include "app/settings/model_rows.h"

#include "library/localization.h"
#include "transcription/speech_models.h"

namespace quorilo::app {

namespace {
// A tier's rating: one star for tiny up to five for best.
std::string stars(stt::ModelDescriptor::Tier tier) {
    std::string out;
    // The lowest tier has the raw value 0, so the loop includes the tier's own value: 0 gives one
    // star, 4 gives five.
    for (int i = 0; i <= stt::rawValue(tier); ++i) out += "\u2605";
    return out;
}
}  // namespace

std::vector<std::pair<ModelAction, bool>> ModelRow::actions() const {
    if (builtIn) return inUse ? std::vector<std::pair<ModelAction, bool>>{}
                              : std::vector<std::pair<ModelAction, bool>>{{ModelAction::use, true}};
    // Tested before installed, so a row with a running download offers only cancel.
    if (fraction) return {{ModelAction::cancel, true}};
    if (installed) {
        std::vector<std::pair<ModelAction, bool>> out{{ModelAction::remove, true}};
        if (!inUse) out.emplace_back(ModelAction::use, true);
        return out;
    }
    // fits matters only here: an installed model can still be used or removed when it does not
    // fit.
    return {{ModelAction::download, fits}};
}

// Truncating keeps 0.999 at 99, so 100 appears only once the fraction reaches 1.
int ModelRow::percent() const { return fraction ? static_cast<int>(*fraction * 100.0) : 0; }

std::optional<std::string> activeModelId(const transcription::SpeechModels& models) {
    const auto& manager = models.manager();
    const std::string preferred = manager.preferredId();
    // A preferred id that is not in the catalog or not installed is passed over, but the stored
    // preference is left as it is.
    if (!preferred.empty())
        if (auto m = manager.catalog().model(preferred); m && manager.isInstalled(*m)) return preferred;
    if (auto installed = models.installed(); !installed.empty()) return installed.front().id();
    if (auto builtIn = models.builtIn(); !builtIn.empty()) return builtIn.front().id();
    return std::nullopt;
}

ModelRows modelRows(const SettingsContext& c) {
    const auto& models = c.speechModels;
    const auto& manager = models.manager();
    const auto active = activeModelId(models);
    const auto recommended = models.recommended();
    const auto downloading = manager.downloading();
    ModelRows out;
    for (const auto& m : models.builtIn()) {
        ModelRow row{m, QString::fromStdString(transcription::SpeechModels::alertTitle(m)), c.text("ondevice_ready")};
        row.builtIn = true;
        row.inUse = active == m.id();
        row.installed = true;
        out.builtIn.push_back(std::move(row));
    }
    for (const auto& m : models.downloadable()) {
        const std::string detail =
            c.localizer.format("model_size", {int64_t{m.sizeMB}}) + " \u00B7 " +
            c.localizer.format("quality_tier", {stars(m.quality), stars(m.speed)});
        ModelRow row{m, QString::fromStdString(transcription::SpeechModels::alertTitle(m)),
                     QString::fromStdString(detail)};
        row.recommended = recommended && recommended->id() == m.id();
        row.inUse = active == m.id();
        row.fits = models.fits(m);
        row.installed = manager.isInstalled(m);
        // A download at 0.0 still sets the fraction; only an empty one means that nothing is being
        // downloaded.
        if (auto f = downloading.find(m.id()); f != downloading.end()) row.fraction = f->second;
        out.downloadable.push_back(std::move(row));
    }
    return out;
}

}  // namespace quorilo::app
