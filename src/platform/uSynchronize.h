// Steps a worker thread hands to the owning thread: a console program has no message loop, so the owner runs them
// when it calls CheckSynchronize.
#pragma once

#include <functional>

namespace kdn2 {

// Runs step on the owning thread and waits until it has run; an error of the step is raised here. Called on the
// main thread, the step runs at once.
void Synchronize(const std::function<void()>& step);

// Runs the steps waiting now, waiting up to timeoutMs for one to arrive; true when it ran one.
bool CheckSynchronize(int timeoutMs = 0);

} // namespace kdn2
