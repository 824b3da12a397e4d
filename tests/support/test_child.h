// A piece of work run in a child process of its own, so that the limits, signal dispositions and
// mounts it changes stay there.
#pragma once

#include <functional>
#include <string>

namespace velmor_test {

// What AWork returns, from a child process; "child failed" when the child did not come back
// with it.
std::string InChild(const std::function<std::string()>& AWork);

// Runs AWork in a child process where /proc is hidden (a mount namespace of its own with an
// empty folder over it), as on a system without it; "no namespace" when it cannot be made.
std::string InChildWithoutProc(const std::function<std::string()>& AWork);

}  // namespace velmor_test
