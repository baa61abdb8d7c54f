#pragma once
// Picks the model that suits a machine, a language and a goal best.
#include <array>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "stt/device_profile.h"
#include "stt/model_descriptor.h"

namespace quorilo::stt::ModelRecommender {

enum class Goal { fastest, balanced, mostAccurate };

inline constexpr std::array<Goal, 3> allGoals{Goal::fastest, Goal::balanced, Goal::mostAccurate};
std::string_view toString(Goal goal);
// The goal of exactly that raw value ("fastest", "balanced", "mostAccurate").
std::optional<Goal> goalFromString(std::string_view raw);

// The candidate's score under a goal; `installed` adds 0.75 (built-in rows count
// as installed), a language its list names adds 0.25.
double score(const ModelDescriptor& candidate, Goal goal, const std::optional<std::string>& language,
             bool installed);

// Among the candidates that handle the language and fit the device's memory
// class, the one with the highest score; the earliest on a tie; none when no
// candidate passes.
std::optional<ModelDescriptor> recommend(const std::vector<ModelDescriptor>& candidates,
                                         const DeviceProfile& device,
                                         const std::optional<std::string>& language, Goal goal,
                                         const std::set<std::string>& installed);

}  // namespace quorilo::stt::ModelRecommender
