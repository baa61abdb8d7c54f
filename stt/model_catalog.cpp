/*
 * Keeps descriptors in a map behind one mutex and hands out copies, so a result stays valid when a
 * later registration replaces the entry. models() filters what all() returns and must not lock
 * itself, because all() takes the same non-recursive mutex.
 */
#include "stt/model_catalog.h"

#include <algorithm>

namespace quorilo::stt {

void ModelCatalog::registerModels(const std::vector<ModelDescriptor>& models) {
    std::lock_guard guard(lock_);
    for (const auto& m : models) byId_.insert_or_assign(m.id(), m);
}

std::vector<ModelDescriptor> ModelCatalog::all() const {
    // Only the copying is done under the lock. Rows equal in engine and size keep the map's order,
    // which is by id, because the sort is stable.
    std::vector<ModelDescriptor> copy;
    {
        std::lock_guard guard(lock_);
        copy.reserve(byId_.size());
        for (const auto& [id, m] : byId_) copy.push_back(m);
    }
    // std::string compares bytes, i.e. code-point order for UTF-8.
    std::stable_sort(copy.begin(), copy.end(), [](const ModelDescriptor& a, const ModelDescriptor& b) {
        if (a.engineId != b.engineId) return a.engineId < b.engineId;
        return a.sizeMB < b.sizeMB;
    });
    return copy;
}

std::optional<ModelDescriptor> ModelCatalog::model(const std::string& id) const {
    std::lock_guard guard(lock_);
    auto it = byId_.find(id);
    if (it == byId_.end()) return std::nullopt;
    return it->second;
}

std::vector<ModelDescriptor> ModelCatalog::models(const std::string& engineId) const {
    std::vector<ModelDescriptor> out;
    for (auto& m : all())
        if (m.engineId == engineId) out.push_back(std::move(m));
    return out;
}

ModelCatalog& ModelCatalog::shared() {
    static ModelCatalog catalog;
    return catalog;
}

}  // namespace quorilo::stt
