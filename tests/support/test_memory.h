// The memory a piece of work takes, measured apart from the test program's own.
#pragma once

#include <functional>

namespace velmor_test {

// True in a build whose allocator is a sanitizer's, whose resident sizes hold its shadow and
// the freed blocks it keeps back.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitizerAllocator = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kSanitizerAllocator = true;
#else
inline constexpr bool kSanitizerAllocator = false;
#endif
#else
inline constexpr bool kSanitizerAllocator = false;
#endif

// What this process holds resident now (VmRSS), in KiB; -1 when it cannot be read.
long ResidentKiB();

// What AWork adds to the peak of a /proc/self/status field ("VmHWM:" resident, "VmPeak:"
// reserved), in KiB, run in a child process. The resident peak is first reset to what the
// child holds; the reserved one cannot be, so a reservation below the program's earlier peak
// goes unseen. -1 when it could not be measured or AWork ended the child with a status not 0.
long PeakGrowthKiB(const char* AField, const std::function<void()>& AWork);

// The same for the resident peak, and the largest resident peak of the processes AWork started
// and waited for (Helpers), in KiB; both -1 when they could not be measured.
struct TPeaks {
  long Own = -1;
  long Helpers = -1;
};
TPeaks PeaksKiB(const std::function<void()>& AWork);

}  // namespace velmor_test
