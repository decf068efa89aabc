// Runs work on a thread of its own whose stack has a known size, whatever stack the caller has.
#pragma once

#include <cstddef>
#include <functional>

namespace kestrune {

// Runs work to its end on a new thread with stackBytes of stack and rethrows what it throws.
// Throws std::system_error when no such thread can be started.
void runWithStack(size_t stackBytes, const std::function<void()>& work);

}  // namespace kestrune
