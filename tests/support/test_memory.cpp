/*
 * Measures memory in KiB from fields of /proc/self/status. Measure forks a child, resets the
 * child's resident peak through clear_refs, reads a starting value, and runs the work. It then
 * sends two longs back through a pipe: the growth of the chosen field and the ru_maxrss of the
 * child's own waited-for children. The parent uses these numbers only when the child exited with
 * status 0; otherwise it reports -1.
 */
#include "tests/support/test_memory.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>

namespace velmor_test {
namespace {

long StatusKiB(const char* AField) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // rfind with position 0 tests only for the prefix. stol skips the spaces after the field name
    // and stops before " kB".
    if (line.rfind(AField, 0) == 0) return std::stol(line.substr(std::strlen(AField)));
  }
  return -1;
}

// What AWork adds to the field's peak into AGrowth; the largest peak of its helpers (or -1).
long Measure(const char* AField, const std::function<void()>& AWork, long& AGrowth);

}  // namespace

long ResidentKiB() { return StatusKiB("VmRSS:"); }

long PeakGrowthKiB(const char* AField, const std::function<void()>& AWork) {
  long growth = -1;
  Measure(AField, AWork, growth);
  return growth;
}

TPeaks PeaksKiB(const std::function<void()>& AWork) {
  TPeaks peaks;
  peaks.Helpers = Measure("VmHWM:", AWork, peaks.Own);
  // When the child's own growth could not be measured, the helpers' peak is set to -1 too, so the
  // two values succeed or fail together.
  if (peaks.Own < 0) peaks.Helpers = -1;
  return peaks;
}

namespace {

long Measure(const char* AField, const std::function<void()>& AWork, long& AGrowth) {
  AGrowth = -1;
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return -1;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipeFds[0]);
    long growth[2] = {-1, -1};
    // "5" resets the resident peak to the present size; the reserved peak stays.
    const int clear = ::open("/proc/self/clear_refs", O_WRONLY);
    // Values are measured only when writing "5" to clear_refs succeeded. Otherwise the child sends
    // back -1 for both.
    if (clear >= 0 && ::write(clear, "5", 1) == 1) {
      // After the reset, VmHWM equals the present resident size, so VmRSS serves as the starting
      // value. Any other field is compared with its own earlier value.
      const long before = StatusKiB(std::strcmp(AField, "VmHWM:") == 0 ? "VmRSS:" : AField);
      AWork();
      growth[0] = StatusKiB(AField) - before;
      rusage children {};
      // For RUSAGE_CHILDREN, ru_maxrss is the largest resident peak, in kilobytes on Linux, among
      // descendants that were waited for. Helpers that were not waited for do not count.
      if (::getrusage(RUSAGE_CHILDREN, &children) == 0) growth[1] = children.ru_maxrss;
    }
    if (::write(pipeFds[1], &growth, sizeof growth) != sizeof growth) _exit(2);
    _exit(0);
  }
  ::close(pipeFds[1]);
  long growth[2] = {-1, -1};
  // A short read, or a failed fork, makes both values -1.
  if (child < 0 || ::read(pipeFds[0], growth, sizeof growth) != sizeof growth) growth[0] = growth[1] = -1;
  ::close(pipeFds[0]);
  int status = 0;
  if (child > 0) ::waitpid(child, &status, 0);
  // If fork failed, status stays 0 and passes this check, but both values are already -1 by then.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  AGrowth = growth[0];
  return growth[1];
}

}  // namespace

}  // namespace velmor_test
