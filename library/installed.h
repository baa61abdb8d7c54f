#pragma once
// The slot behind a service's shared() accessor: the application's composition
// root installs the one instance it built, and shared() hands that out. Main
// thread; installed at launch, cleared at teardown.
#include <stdexcept>
#include <string>

namespace quorilo::library {

template <class T>
class Installed {
public:
    static void install(T* instance) { instance_ = instance; }
    static T* get() { return instance_; }
    // The installed instance; a call before the root installed one is a wiring fault.
    static T& require(const char* name) {
        if (!instance_) throw std::logic_error(std::string(name) + "::shared() used before the application installed it");
        return *instance_;
    }

private:
    static inline T* instance_ = nullptr;
};

}  // namespace quorilo::library
