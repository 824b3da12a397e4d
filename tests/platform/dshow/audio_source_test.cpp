// The sources the media graph opens a file with, on files that claim more than they hold.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "platform/dshow/DSAudioSource.h"
#include "tests/support/test_files.h"
#include "tests/support/test_tones.h"
#include "tests/support/test_wav.h"

using namespace dshow;

namespace {

using TBytes = velmor_test::Bytes;

const std::filesystem::path kFinds =
    std::filesystem::path(VELMOR_TEST_SOURCE_DIR) / "tests/platform/dshow/fuzz/regressions/audio_source_fuzzer";

long StatusKiB(const char* AField) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(AField, 0) == 0) return std::stol(line.substr(std::strlen(AField)));
  }
  return -1;
}

// What AWork adds to the peak resident memory, in KiB: run in a child process whose peak is
// first reset to what it holds, so the test program's own memory does not count.
long PeakGrowthKiB(const std::function<void()>& AWork) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return -1;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipeFds[0]);
    long growth = -1;
    const int clear = ::open("/proc/self/clear_refs", O_WRONLY);
    if (clear >= 0 && ::write(clear, "5", 1) == 1) {
      const long before = StatusKiB("VmRSS:");
      AWork();
      growth = StatusKiB("VmHWM:") - before;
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

}  // namespace

// A 118-byte WAV whose LIST chunk claims 3 GiB, and siblings of it: the file is refused before
// the decoder sees it, and opening it takes no more memory than an ordinary file.
TEST(AudioSource, AListChunkClaimingMoreThanTheFileIsRefusedWithoutTakingTheMemory) {
  velmor_test::TempDir dir;
  const TBytes found = velmor_test::ReadFile(kFinds / "riff-info-huge-list.wav");
  ASSERT_EQ(found.size(), 118u);
  // The same LIST in an AVI file, at the top and inside its header list.
  TBytes avi = found;
  std::memcpy(avi.data() + 8, "AVI ", 4);
  const TBytes list(found.begin() + 0x3e, found.end());
  TBytes nested(avi.begin(), avi.begin() + 0x3e);
  const TBytes header = velmor_test::Chunk("LIST", velmor_test::Cat({TBytes{'h', 'd', 'r', 'l'}, list}));
  nested.insert(nested.end(), header.begin(), header.end());
  struct TCase {
    const char* Name;
    TBytes Bytes;
  };
  for (const TCase& c : {TCase{"found", found}, TCase{"avi", avi}, TCase{"nested", nested}}) {
    const std::string path = dir / c.Name;
    velmor_test::WriteFile(path, c.Bytes);
    const long growth = PeakGrowthKiB([&] {
      std::unique_ptr<AudioSource> source;
      if (OpenAudioSource(path, source) != VFW_E_UNKNOWN_FILE_TYPE) _exit(3);
    });
    EXPECT_GE(growth, 0) << c.Name << ": the open was not refused";
    EXPECT_LT(growth, 100 * 1024) << c.Name;
  }
}

// The check leaves sound files alone: an ADPCM WAV with its LIST chunk, also cut in its data.
TEST(AudioSource, AWavWhoseListFitsOpensAlsoWhenItsDataIsCut) {
  const std::filesystem::path made = velmor_test::MadeByTool(
      "adpcm-list.wav", "ffmpeg -nostdin -y -loglevel error -i {in} -c:a adpcm_ms {out}",
      velmor_test::Wav(velmor_test::TonePcm(16, 2, 20000, 44100), 16, 2, 44100));
  if (made.empty()) GTEST_SKIP() << "ffmpeg could not make the fixture";
  const TBytes whole = velmor_test::ReadFile(made);
  ASSERT_NE(std::search(whole.begin(), whole.end(), std::begin("LIST"), std::end("LIST") - 1), whole.end());
  velmor_test::TempDir dir;
  const std::string cut = dir / "cut.wav";
  velmor_test::WriteFile(cut, TBytes(whole.begin(), whole.begin() + std::ptrdiff_t(whole.size() / 2)));
  for (const std::string& path : {made.string(), cut}) {
    std::unique_ptr<AudioSource> source;
    ASSERT_EQ(OpenAudioSource(path, source), S_OK) << path;
    std::vector<std::uint8_t> block(4096 * source->BlockAlign());
    std::uint32_t frames = 0;
    EXPECT_EQ(source->Read(block.data(), 4096, frames), S_OK);
    EXPECT_EQ(frames, 4096u) << path;
  }
}
