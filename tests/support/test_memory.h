// The memory a piece of work takes, measured apart from the test program's own.
#pragma once

#include <functional>

namespace velmor_test {

// What AWork adds to the peak of a /proc/self/status field ("VmHWM:" resident, "VmPeak:"
// reserved), in KiB, run in a child process. The resident peak is first reset to what the
// child holds; the reserved one cannot be, so a reservation below the program's earlier peak
// goes unseen. -1 when it could not be measured or AWork ended the child with a status not 0.
long PeakGrowthKiB(const char* AField, const std::function<void()>& AWork);

}  // namespace velmor_test
