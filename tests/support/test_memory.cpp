#include "tests/support/test_memory.h"

#include <fcntl.h>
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
    if (line.rfind(AField, 0) == 0) return std::stol(line.substr(std::strlen(AField)));
  }
  return -1;
}

}  // namespace

long PeakGrowthKiB(const char* AField, const std::function<void()>& AWork) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return -1;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipeFds[0]);
    long growth = -1;
    // "5" resets the resident peak to the present size; the reserved peak stays.
    const int clear = ::open("/proc/self/clear_refs", O_WRONLY);
    if (clear >= 0 && ::write(clear, "5", 1) == 1) {
      const long before = StatusKiB(std::strcmp(AField, "VmHWM:") == 0 ? "VmRSS:" : AField);
      AWork();
      growth = StatusKiB(AField) - before;
    }
    if (::write(pipeFds[1], &growth, sizeof growth) != sizeof growth) _exit(2);
    _exit(0);
  }
  ::close(pipeFds[1]);
  long growth = -1;
  if (child < 0 || ::read(pipeFds[0], &growth, sizeof growth) != sizeof growth) growth = -1;
  ::close(pipeFds[0]);
  int status = 0;
  if (child > 0) ::waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? growth : -1;
}

}  // namespace velmor_test
