// What a failed or abandoned file leaves behind (nothing), and that the handle writes the next
// file exactly.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ApeTestSupport.h"

namespace fs = std::filesystem;

namespace velmor::mac::test {
namespace {

// Files this process holds open whose path starts with `prefix` (a removed file still shows).
int OpenFilesUnder(const std::string& prefix) {
  // Each entry of /proc/self/fd links to what the descriptor has open; a failed read_symlink (a
  // descriptor closed while listing) is passed over, and rfind at 0 tests for the prefix at the
  // start.
  int count = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const std::string target = fs::read_symlink(entry.path(), ec).string();
    if (!ec && target.rfind(prefix, 0) == 0) ++count;
  }
  return count;
}

// Hands the bytes over in pieces; returns the first failure, or 0.
int Feed(APE_COMPRESS_HANDLE h, const std::vector<uint8_t>& bytes) {
  for (size_t at = 0; at < bytes.size();) {
    int available = 0;
    // A null buffer ends the feed with -1.
    unsigned char* p = c_APECompress_LockBuffer(h, &available);
    if (!p) return -1;
    // Each piece is the least of the room the handle offers, 64 KiB and what is left.
    const size_t n = std::min({static_cast<size_t>(available), size_t{65536}, bytes.size() - at});
    std::memcpy(p, bytes.data() + at, n);
    // A nonzero result from UnlockBuffer stops the feed and is returned as it is.
    if (int rc = c_APECompress_UnlockBuffer(h, static_cast<int>(n), 1)) return rc;
    at += n;
  }
  return 0;
}

// Environment variables set for one test and put back afterwards.
class EnvGuard {
 public:
  // The old value, or its absence, is saved before any change; a null value unsets the variable.
  void Set(const char* name, const char* value) {
    const char* old = std::getenv(name);
    saved_.push_back({name, old != nullptr, old ? old : ""});
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  ~EnvGuard() {
    // Restoring newest first means a variable set twice ends with the value it had before the
    // first Set.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->had)
        ::setenv(it->name.c_str(), it->value.c_str(), 1);
      else
        ::unsetenv(it->name.c_str());
    }
  }

 private:
  struct Saved {
    std::string name;
    bool had;
    std::string value;
  };
  std::vector<Saved> saved_;
};

class Failures : public ScratchTest {};

enum class Temp { Usable, Missing };

struct Case {
  const char* name;
  int level;
  int bits, channels;
  uint32_t rate;
  Wave wave;
  size_t blocks;
  // A soft limit on the file size in bytes, applied in the child only.
  rlim_t fileSizeCap;  // 0: none
  Temp temp;
  bool destroyEarly;  // _Destroy without _Finish
  // Expected results of Start, the feeding and Finish; finish is -2, Seen's default, where Finish
  // is never called.
  int start, unlock, finish;
};

// What the child saw, in the order the calls were made.
struct Seen {
  // -2 and -1 mark calls not made; a child that never reports leaves these with left true, so
  // every check on it fails.
  int start = -2, unlock = -2, finish = -2, finishAgain = -2;
  int filesOpen = -1;
  bool left = true;
  int next = -2;
};

constexpr size_t kFrame = APECompressor::kBlocksPerFrame;

// Runs one case in a child process: the file size cap must not reach the test runner, and the
// signal a write past the cap raises is ignored there so the write fails with EFBIG instead.
Seen RunCase(const Case& c, const fs::path& dir, const Pcm& pcm, const Pcm& next) {
  // The child sends Seen back as raw bytes through the pipe.
  int fds[2];
  if (::pipe(fds) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    Seen seen;
    const fs::path target = dir / "failed.ape";
    // A folder that cannot be made: its parent is a file.
    if (c.temp == Temp::Missing) std::ofstream(dir / "plain-file").put(0);
    ::setenv("VELMOR_TEMP_DIR", (dir / (c.temp == Temp::Usable ? "tmp" : "plain-file/tmp")).c_str(), 1);
    ::signal(SIGXFSZ, SIG_IGN);
    // The old limit is kept so the cap can be lifted before the next file.
    rlimit old{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    if (c.fileSizeCap) {
      // Only the soft limit is lowered; the hard one stays, so the old limit can be set back.
      const rlimit capped{c.fileSizeCap, old.rlim_max};
      ::setrlimit(RLIMIT_FSIZE, &capped);
    }
    int error = 0;
    APE_COMPRESS_HANDLE h = c_APECompress_Create(&error);
    MAC_WAVEFORMATEX format;
    FillWaveFormatEx(&format, 44100, c.bits, c.channels);
    // The rate is set after FillWaveFormatEx so that any rate, even 4294967295, reaches Start.
    format.nSamplesPerSec = c.rate;
    seen.start = c_APECompress_Start(h, target.c_str(), &format, -1, c.level, nullptr, 0);
    // Feeding happens only after a successful Start; otherwise 0 is reported, as the failing-start
    // cases expect.
    seen.unlock = seen.start == 0 ? Feed(h, pcm.Bytes()) : 0;
    if (c.destroyEarly) {
      c_APECompress_Destroy(h);
      // A new handle replaces the destroyed one for the next file, and finish and finishAgain stay
      // -2.
      h = c_APECompress_Create(&error);
    } else {
      seen.finish = c_APECompress_Finish(h, nullptr, 0);
      // A second Finish after the first must fail with ERROR_INVALID_FUNCTION_PARAMETER, so a
      // failure is reported once.
      seen.finishAgain = c_APECompress_Finish(h, nullptr, 0);
    }
    // Counted before the next file is started, so only descriptors left from this one are seen.
    seen.filesOpen = OpenFilesUnder(target.string());
    seen.left = fs::exists(target);

    ::setrlimit(RLIMIT_FSIZE, &old);
    ::setenv("VELMOR_TEMP_DIR", (dir / "tmp").c_str(), 1);
    FillWaveFormatEx(&format, 44100, next.bits, next.channels);
    // The next file is written with the cap lifted and a usable temporary folder, at the same
    // level; each step runs only after the one before returned 0.
    seen.next = c_APECompress_Start(h, (dir / "next.ape").c_str(), &format, -1, c.level, nullptr, 0);
    if (seen.next == 0) seen.next = Feed(h, next.Bytes());
    if (seen.next == 0) seen.next = c_APECompress_Finish(h, nullptr, 0);
    c_APECompress_Destroy(h);
    const bool sent = ::write(fds[1], &seen, sizeof seen) == sizeof seen;
    ::_exit(sent ? 0 : 1);
  }
  ::close(fds[1]);
  Seen seen;
  // A failed fork or a short read gives the defaults, which fail the test.
  if (pid < 0 || ::read(fds[0], &seen, sizeof seen) != sizeof seen) seen = {};
  ::close(fds[0]);
  int status = 0;
  if (pid > 0) ::waitpid(pid, &status, 0);
  return seen;
}

TEST_F(Failures, NothingIsLeftAndTheHandleWritesTheNextFileExactly) {
  const Case cases[] = {
      {"file size capped while frames are written", 2000, 16, 2, 44100, Wave::Noise, 2 * kFrame + 1000, 256 << 10,
       Temp::Usable, false, 0, ERROR_IO_WRITE, ERROR_IO_WRITE},
      {"file size capped while finishing", 1000, 16, 1, 44100, Wave::Noise, 20000, 4096, Temp::Usable, false, 0, 0,
       ERROR_IO_WRITE},
      {"destroyed with less than a frame", 2000, 16, 2, 44100, Wave::Sine, 1000, 0, Temp::Usable, true, 0, 0, -2},
      {"destroyed after two frames", 3000, 8, 1, 44100, Wave::Sine, 2 * kFrame + 7, 0, Temp::Usable, true, 0, 0, -2},
      {"insane level without its temporary folder", 5000, 16, 2, 44100, Wave::Sine, 1000, 0, Temp::Missing, false,
       ERROR_IO_WRITE, 0, ERROR_INVALID_FUNCTION_PARAMETER},
      // The kept PCM outgrows the cap long before the compressed file would.
      {"insane level with a full temporary folder", 5000, 16, 2, 44100, Wave::Sine, 2 * kFrame, 512 << 10, Temp::Usable,
       false, 0, ERROR_IO_WRITE, ERROR_IO_WRITE},
      {"a rate decoders read as negative", 2000, 16, 2, 4294967295u, Wave::Sine, 1000, 0, Temp::Usable, false,
       ERROR_INPUT_FILE_UNSUPPORTED_SAMPLE_RATE, 0, ERROR_INVALID_FUNCTION_PARAMETER},
  };
  fs::create_directory(Path("tmp"));
  FfmpegBatch batch;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pcm pcm{c.bits, c.channels, {}}, next{c.bits, c.channels, {}};
    Append(pcm, c.wave, c.blocks, 0.7);
    Append(next, Wave::Sweep, 3000, 0.6, false, 7);
    Append(next, Wave::Noise, 500, 0.3, false, 8);
    // Each case gets its own folder, so a file left by one case cannot be seen in another.
    const fs::path dir = Path("case" + std::to_string(n++));
    fs::create_directory(dir);
    fs::create_directory(dir / "tmp");
    const Seen seen = RunCase(c, dir, pcm, next);
    EXPECT_EQ(seen.start, c.start);
    EXPECT_EQ(seen.unlock, c.unlock);
    if (!c.destroyEarly) {
      EXPECT_EQ(seen.finish, c.finish);
      EXPECT_EQ(seen.finishAgain, ERROR_INVALID_FUNCTION_PARAMETER) << "the failure is reported once";
    }
    EXPECT_FALSE(seen.left) << "an unfinished file stays behind";
    EXPECT_EQ(seen.filesOpen, 0) << "the unfinished file is still open";
    ASSERT_EQ(seen.next, 0) << "the handle does not write the next file";
    batch.Add(dir / "next.ape", next, std::string(c.name) + ": the next file");
  }
  batch.ExpectAllExact();
}

// The insane level's stereo PCM waits for the end in the folder the rest of the program uses
// for temporary files, in a file without a name.
TEST_F(Failures, InsaneStereoKeepsItsPcmInTheProgramsTemporaryFolder) {
  // The private folder is named velmormini- followed by the effective user id.
  const std::string uid = std::to_string(::geteuid());
  struct Where {
    const char* name;
    const char* tempDir;  // VELMOR_TEMP_DIR under the scratch folder, or null for none
    const char* planted;  // what stands at TMPDIR/velmormini-<uid> before the start
    int start;
  };
  const Where cases[] = {
      {"the folder given", "given", nullptr, 0},
      {"a private folder made under TMPDIR", nullptr, nullptr, 0},
      {"the private folder made before", nullptr, "own folder", 0},
      {"a link in its place", nullptr, "link", ERROR_IO_WRITE},
      {"a file in its place", nullptr, "file", ERROR_IO_WRITE},
      {"another user's folder in its place", nullptr, "foreign folder", ERROR_IO_WRITE},
  };
  MAC_WAVEFORMATEX format;
  FillWaveFormatEx(&format, 44100, 16, 2);
  int n = 0;
  for (const Where& w : cases) {
    SCOPED_TRACE(w.name);
    const fs::path tmpdir = Path("tmpdir" + std::to_string(n++));
    const fs::path given = tmpdir / "given";
    const fs::path priv = tmpdir / ("velmormini-" + uid);
    fs::create_directories(given);
    const std::string planted = w.planted ? w.planted : "";
    // The private folder made ahead, with the mode the test later expects of it.
    if (planted == "own folder") ::mkdir(priv.c_str(), 0700);
    if (planted == "link") fs::create_directory_symlink(given, priv);
    if (planted == "file") std::ofstream(priv).put('x');
    if (planted == "foreign folder") {
      fs::create_directory(priv);
      // Giving the folder away fails without root, and the case is then skipped with a message.
      if (::chown(priv.c_str(), 65534, 65534) != 0) {
        std::printf("skipped \"%s\": a folder of another user needs root here\n", w.name);
        continue;
      }
    }
    // Puts TMPDIR and VELMOR_TEMP_DIR back at the end of each iteration.
    EnvGuard env;
    env.Set("TMPDIR", tmpdir.c_str());
    // A null value unsets VELMOR_TEMP_DIR, leaving TMPDIR to choose the folder.
    env.Set("VELMOR_TEMP_DIR", w.tempDir ? given.c_str() : nullptr);

    int error = 0;
    APE_COMPRESS_HANDLE h = c_APECompress_Create(&error);
    const fs::path target = Path("insane.ape");
    EXPECT_EQ(c_APECompress_Start(h, target.c_str(), &format, -1, 5000, nullptr, 0), w.start);
    if (w.start == 0) {
      const fs::path kept = w.tempDir ? given : priv;
      // One descriptor open under the folder while the folder is empty shows the kept file has no
      // name.
      EXPECT_EQ(OpenFilesUnder(kept.string() + "/"), 1) << "no file kept in " << kept;
      EXPECT_TRUE(fs::is_empty(kept)) << "the kept file has a name";
      struct stat st {};
      // lstat does not follow links; it finds no private folder when the given one is used, and
      // one under TMPDIR otherwise.
      ASSERT_EQ(::lstat(priv.c_str(), &st), w.tempDir ? -1 : 0);
      if (!w.tempDir) {
        // The private folder must be open to its owner alone.
        EXPECT_EQ(st.st_mode & 0777, 0700u);
      }
    } else {
      EXPECT_FALSE(fs::exists(target));
    }
    c_APECompress_Destroy(h);
    // Destroy without Finish leaves no target file, whether Start succeeded or not.
    EXPECT_FALSE(fs::exists(target));
  }
}

}  // namespace
}  // namespace velmor::mac::test
