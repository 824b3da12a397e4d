// Opens in the MP4 helper, one after another: a file the helper is stopped on, over its memory or
// its processor time, is refused each time, and no open leaves a descriptor or an unreaped child
// behind.
#include "platform/codecs/ffio/BoundedOpen.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "tests/support/test_files.h"

namespace {

// The names of the descriptors open here.
std::set<std::string> OpenDescriptors() {
  std::set<std::string> Names;
  DIR* D = ::opendir("/proc/self/fd");
  if (!D) return Names;
  while (const dirent* E = ::readdir(D))
    if (E->d_name[0] != '.' && std::stoi(E->d_name) != ::dirfd(D)) Names.insert(E->d_name);
  ::closedir(D);
  return Names;
}

// True when a child of this process has ended and not been reaped.
bool UnreapedChild() {
  siginfo_t Info{};
  return ::waitid(P_ALL, 0, &Info, WEXITED | WNOHANG | WNOWAIT) == 0 && Info.si_pid != 0;
}

}  // namespace

TEST(BoundedOpen, RefusedOrOpenedTwiceInARowLeavingNothingBehind) {
  const std::filesystem::path Finds =
      std::filesystem::path(VELMOR_TEST_SOURCE_DIR) / "tests/audio_files/fuzz/regressions/mp4_in_fuzzer";
  const std::string Good = velmor_test::MadeByTool(
                               "bounded-open.m4a",
                               "ffmpeg -nostdin -y -loglevel error -f lavfi -i sine=frequency=440:sample_rate=44100:"
                               "duration=1 -c:a aac {out}")
                               .string();
  ASSERT_NE(Good, "");
  struct TCase {
    std::string Path;
    bool Opens;
  };
  // Over the memory the helper may hold, over its processor time, and a file it opens.
  for (const TCase& Case : {TCase{(Finds / "stsz-constant-80000000.m4a").string(), false},
                            TCase{(Finds / "mp4-trun-frag-index-loop-3s.m4a").string(), false}, TCase{Good, true}}) {
    const std::set<std::string> Before = OpenDescriptors();
    for (int Time = 1; Time <= 2; ++Time) {
      const int Fd = ::open(Case.Path.c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(Fd, 0) << Case.Path;
      velmor::ffio::TDecoderIndex Packets;
      EXPECT_EQ(velmor::ffio::ReadDecoderIndexBounded(Fd, Case.Path, Packets), Case.Opens)
          << Case.Path << " packets " << Time;
      velmor::ffio::FdIO Io(Fd, 0, true);
      velmor::ffio::TMp4Index Index;
      EXPECT_EQ(velmor::ffio::ReadMp4IndexBounded(Io, uint64_t(Io.Size()), Index), Case.Opens)
          << Case.Path << " index " << Time;
    }
    EXPECT_EQ(OpenDescriptors(), Before) << Case.Path;
    EXPECT_FALSE(UnreapedChild()) << Case.Path;
  }
}
