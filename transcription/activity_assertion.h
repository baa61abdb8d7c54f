#pragma once
// Keeps the machine from sleeping while work runs on the user's behalf.
#include <memory>
#include <string>

namespace quorilo::transcription {

class ActivityAssertion {
public:
    virtual ~ActivityAssertion() = default;
    // A token that holds the assertion until it is destroyed; null when the
    // system refused (the work goes on regardless).
    virtual std::shared_ptr<void> begin(const std::string& reason) = 0;
};

// A logind "sleep" inhibitor over the system D-Bus; soft-fails without a system
// bus or logind.
class LogindActivityAssertion final : public ActivityAssertion {
public:
    std::shared_ptr<void> begin(const std::string& reason) override;
};

}  // namespace quorilo::transcription
