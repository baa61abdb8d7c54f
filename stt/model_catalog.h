#pragma once
// A thread-safe table of model descriptors keyed by their id.
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "stt/model_descriptor.h"

namespace quorilo::stt {

class ModelCatalog {
  public:
    ModelCatalog() = default;
    explicit ModelCatalog(const std::vector<ModelDescriptor>& models) { registerModels(models); }
    ModelCatalog(const ModelCatalog&) = delete;
    ModelCatalog& operator=(const ModelCatalog&) = delete;

    // Stores each descriptor under its id in list order; a later one with the
    // same id replaces the earlier.
    void registerModels(const std::vector<ModelDescriptor>& models);
    // Every descriptor, by engineId and then by sizeMB (both ascending).
    std::vector<ModelDescriptor> all() const;
    // The descriptor stored under exactly that id.
    std::optional<ModelDescriptor> model(const std::string& id) const;
    // The descriptors of one engine in the order of all().
    std::vector<ModelDescriptor> models(const std::string& engineId) const;

    // A process-wide empty catalog; the model manager keeps its own.
    static ModelCatalog& shared();

  private:
    mutable std::mutex lock_;
    std::map<std::string, ModelDescriptor> byId_;
};

}  // namespace quorilo::stt
