#pragma once
// Runs work on the thread that owns the application's services (the Qt main
// thread) and waits for it; runs it in place when already there or when there
// is no application object (tests, tools). Exceptions reach the caller.
#include <functional>

namespace quorilo::study {

void runOnMainThread(const std::function<void()>& work);

}  // namespace quorilo::study
