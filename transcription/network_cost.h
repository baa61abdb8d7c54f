#pragma once
// Whether the current network connection costs the user (a metered connection).

namespace quorilo::transcription {

class NetworkCost {
public:
    virtual ~NetworkCost() = default;
    virtual bool isExpensive() const = 0;
};

// Qt's network information: the metered flag when a backend that knows it loads;
// without one every connection counts as not expensive.
class SystemNetworkCost final : public NetworkCost {
public:
    SystemNetworkCost();  // loads the backend (main thread)
    bool isExpensive() const override;
};

}  // namespace quorilo::transcription
