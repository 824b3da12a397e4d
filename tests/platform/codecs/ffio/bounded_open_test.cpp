// Opens in the MP4 helper: a file the helper is stopped on, over its memory or its processor
// time, is refused each time and says why, long legitimate files open within what their size
// allows, and no open leaves a descriptor or a helper behind.
#include "platform/codecs/ffio/BoundedOpen.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>

#include "platform/dynlib/DynLib.h"
#include "tests/support/test_child.h"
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

namespace {

const std::filesystem::path& Finds() {
  static const std::filesystem::path Path =
      std::filesystem::path(VELMOR_TEST_SOURCE_DIR) / "tests/audio_files/fuzz/regressions/mp4_in_fuzzer";
  return Path;
}

// The same answer of both of the helper's ways.
std::string Twice(const std::string& AOne) { return AOne + " " + AOne; }

std::string GoodFile() {
  return velmor_test::MadeByTool("bounded-open.m4a",
                                 "ffmpeg -nostdin -y -loglevel error -f lavfi -i sine=frequency=440:sample_rate=44100:"
                                 "duration=1 -c:a aac {out}")
      .string();
}

double ChildrenSeconds() {
  rusage U{};
  ::getrusage(RUSAGE_CHILDREN, &U);
  return double(U.ru_utime.tv_sec + U.ru_stime.tv_sec) + 1e-6 * double(U.ru_utime.tv_usec + U.ru_stime.tv_usec);
}

// The file opened in each of the helper's ways (the media graph's source's, the .m4a reader's),
// each "1" or "0", and each refusal's reason after a '|'.
std::string Opens(const std::string& APath) {
  std::string Result;
  const int Fd = ::open(APath.c_str(), O_RDONLY | O_CLOEXEC);
  if (Fd < 0) return "no file";
  velmor::ffio::TDecoderIndex Decoder;
  Result += velmor::ffio::ReadDecoderIndexBounded(Fd, APath, Decoder) ? "1" : "0|" + velmor::ffio::LastRefusal().Why;
  velmor::ffio::FdIO Io(Fd, 0, true);
  velmor::ffio::TMp4Index Index;
  Result += velmor::ffio::ReadMp4IndexBounded(Io, uint64_t(Io.Size()), Index) ? " 1"
                                                                              : " 0|" + velmor::ffio::LastRefusal().Why;
  return Result;
}

// A loop of ten minutes of 32 kbps mono AAC, as audiobooks are made.
const char* const kBookLoop =
    "d=$(mktemp -d) && ffmpeg -nostdin -y -loglevel error -f lavfi -i sine=frequency=440:sample_rate=44100:"
    "duration=600 -ac 1 -c:a aac -b:a 32k -f adts \"$d/a.aac\" && ffmpeg -nostdin -y -loglevel error -stream_loop ";

}  // namespace

// Books of 36 hours and 12 hours in fragments of a second (546 and 180 MB) open in both of the
// helper's ways, well within their allowance; a file that would take more processor time than
// its size allows takes no more than a second beyond it.
TEST(BoundedOpen, LongFilesOpenWithinTheirAllowanceAndCostlyOnesAreStoppedAtIt) {
  const std::string Book = velmor_test::MadeByTool("book-36h.m4b", std::string(kBookLoop) +
                                                                       "215 -i \"$d/a.aac\" -c copy -f mp4 {out}; "
                                                                       "r=$?; rm -rf \"$d\"; exit $r")
                               .string();
  ASSERT_NE(Book, "");
  const std::string Fragmented =
      velmor_test::MadeByTool("book-12h-fragments-1s.m4a",
                              "ffmpeg -nostdin -y -loglevel error -i " + velmor_test::Quote(Book) +
                                  " -t 43200 -c copy -movflags frag_keyframe+empty_moov+default_base_moof "
                                  "-frag_duration 1000000 {out}")
          .string();
  ASSERT_NE(Fragmented, "");
  for (const std::string& Path : {Book, Fragmented}) {
    const double Before = ChildrenSeconds();
    EXPECT_EQ(Opens(Path), "1 1") << Path;
    const double Took = (ChildrenSeconds() - Before) / 2;
    const double Allowed = velmor::ffio::AllowanceFor(std::filesystem::file_size(Path)).CpuSeconds;
    RecordProperty(std::filesystem::path(Path).filename().string(),
                   std::to_string(Took) + " s of " + std::to_string(Allowed) + " s");
  }
  const std::string Costly = (Finds() / "mp4-trun-frag-index-loop-3s.m4a").string();
  const double Before = ChildrenSeconds();
  EXPECT_EQ(Opens(Costly).substr(0, 2), "0|");
  const double Allowed = velmor::ffio::AllowanceFor(std::filesystem::file_size(Costly)).CpuSeconds;
  EXPECT_LT((ChildrenSeconds() - Before) / 2, Allowed + 1);
}

// Where SIGCHLD is ignored, the system reaps the helper and its exit status is lost: the answer
// still comes, and so does the reason of a refusal.
TEST(BoundedOpen, OpensWithSigchldIgnored) {
  const std::string Good = GoodFile();
  ASSERT_NE(Good, "");
  const std::string Costly = (Finds() / "mp4-trun-frag-index-loop-3s.m4a").string();
  EXPECT_EQ(velmor_test::InChild([&] {
              ::signal(SIGCHLD, SIG_IGN);
              return Opens(Good) + " / " + Opens(Costly);
            }),
            "1 1 / " + Opens(Costly));
}

// Why a file is refused, when it is not for what the file holds: the helper missing or not
// started (with the system's reason), or the file needing more memory or processor time than
// its allowance. A file that is not MP4 has no reason besides.
TEST(BoundedOpen, RefusalsSayWhy) {
  const std::string Good = GoodFile();
  ASSERT_NE(Good, "");
  const auto MB = [](const std::string& APath) {
    return std::to_string((velmor::ffio::AllowanceFor(std::filesystem::file_size(APath)).Bytes + (1 << 19)) >> 20);
  };
  const auto Seconds = [](const std::string& APath) {
    char Text[32];
    std::snprintf(Text, sizeof Text, "%.1f",
                  velmor::ffio::AllowanceFor(std::filesystem::file_size(APath)).CpuSeconds);
    return std::string(Text);
  };
  const std::string Memory = (Finds() / "stsz-constant-80000000.m4a").string();
  const std::string Time = (Finds() / "mp4-trun-frag-index-loop-3s.m4a").string();
  const velmor_test::TempDir Dir;
  velmor_test::WriteFile(Dir / "noise.m4a", velmor_test::Bytes(20000, 0x5A));
  const std::string Missing = "The MP4 helper /nonexistent/mp4probe could not be started: No such file or directory.";
  const std::string Program = velmor::ffio::ProbeProgram();
  const std::string NotStarted = "The MP4 helper " + Program + " could not be started: ";
  const struct {
    const char* Name;
    std::function<std::string()> Run;
    std::string Expected;
  } Cases[] = {
      {"over its memory", [&] { return Opens(Memory); },
       Twice("0|Opening the file needs more memory than its allowance of " + MB(Memory) + " MB.")},
      {"over its time", [&] { return Opens(Time); },
       Twice("0|Opening the file needs more processor time than its allowance of " + Seconds(Time) + " s.")},
      {"not MP4", [&] { return Opens(Dir / "noise.m4a"); }, Twice("0|")},
      {"missing",
       [&] {
         velmor::ffio::SetProbeProgram("/nonexistent/mp4probe");
         const std::string R = Opens(Good);
         velmor::ffio::SetProbeProgram("");
         return R;
       },
       Twice("0|" + Missing)},
      {"out of descriptors",
       [&] {
         return velmor_test::InChild([&] {
           const int Fd = ::open(Good.c_str(), O_RDONLY | O_CLOEXEC);
           velmor::ffio::FdIO Io(Fd, 0, true);
           // Room for nothing more.
           rlimit Few{};
           ::getrlimit(RLIMIT_NOFILE, &Few);
           Few.rlim_cur = rlim_t(::fcntl(Fd, F_DUPFD_CLOEXEC, 0));
           ::setrlimit(RLIMIT_NOFILE, &Few);
           velmor::ffio::TDecoderIndex Index;
           const bool Opened = velmor::ffio::ReadDecoderIndexBounded(Fd, Good, Index);
           return std::string(Opened ? "1" : "0|") + velmor::ffio::LastRefusal().Why +
                  (velmor::ffio::LastRefusal().Lasting ? " lasting" : "");
         });
       },
       "0|" + NotStarted + "Too many open files."},
      {"out of processes",
       [&] {
         return velmor_test::InChild([&] {
           const int Fd = ::open(Good.c_str(), O_RDONLY | O_CLOEXEC);
           // The limit does not hold for root: the test runs as nobody then.
           if (::getuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) return std::string("no user");
           const rlimit None{0, 0};
           ::setrlimit(RLIMIT_NPROC, &None);
           velmor::ffio::TDecoderIndex Index;
           const bool Opened = velmor::ffio::ReadDecoderIndexBounded(Fd, Good, Index);
           return std::string(Opened ? "1" : "0|") + velmor::ffio::LastRefusal().Why;
         });
       },
       "0|" + NotStarted + "Resource temporarily unavailable."},
  };
  for (const auto& C : Cases) EXPECT_EQ(C.Run(), C.Expected) << C.Name;
}

// The program's reads for the helper that never answer, while a process of its own holds the
// program's end of the socket open (as a child started meanwhile might): the helper waits in its
// open for good unless it ends with the program.
class TStuckIO : public velmor::ffio::IO {
 public:
  explicit TStuckIO(int AReport) : FReport(AReport) {}
  int Read(uint8_t*, int) override { return Stuck(); }
  int Write(const uint8_t*, int) override { return -1; }
  int64_t Seek(int64_t) override { return Stuck(); }
  int64_t Size() override { return 1 << 20; }
  int64_t Tell() override { return 0; }

 private:
  int Stuck() {
    const pid_t Holder = ::fork();
    if (Holder == 0)
      for (;;) ::pause();
    [[maybe_unused]] const ssize_t N = ::write(FReport, &Holder, sizeof Holder);
    for (;;) ::pause();
  }
  int FReport;
};

// A helper stuck in its open ends with the program that started it, also when the program is
// killed.
TEST(BoundedOpen, AHelperStuckInItsOpenEndsWithTheProgram) {
  int Pipe[2];
  ASSERT_EQ(::pipe2(Pipe, O_CLOEXEC), 0);
  const pid_t Program = ::fork();
  ASSERT_GE(Program, 0);
  if (Program == 0) {
    ::close(Pipe[0]);
    TStuckIO Io(Pipe[1]);
    velmor::ffio::TMp4Index Index;
    velmor::ffio::ReadMp4IndexBounded(Io, 1 << 20, Index);
    ::_exit(0);
  }
  ::close(Pipe[1]);
  pid_t Holder = 0;
  ASSERT_EQ(::read(Pipe[0], &Holder, sizeof Holder), ssize_t(sizeof Holder));
  ::close(Pipe[0]);
  // The helper, once the program has started it.
  const auto HelperOf = [](pid_t AParent) -> pid_t {
    DIR* D = ::opendir("/proc");
    pid_t Found = 0;
    while (const dirent* E = D ? ::readdir(D) : nullptr) {
      const pid_t Pid = pid_t(std::atoi(E->d_name));
      if (Pid <= 0) continue;
      std::ifstream Stat("/proc/" + std::string(E->d_name) + "/stat");
      std::string Line;
      std::getline(Stat, Line);
      const size_t Paren = Line.rfind(')');
      if (Paren == std::string::npos || Line.find("(mp4probe)") == std::string::npos) continue;
      char State = 0;
      int Parent = 0;
      if (std::sscanf(Line.c_str() + Paren + 1, " %c %d", &State, &Parent) == 2 && Parent == AParent) Found = Pid;
    }
    if (D) ::closedir(D);
    return Found;
  };
  const auto Until = [](const std::function<bool()>& ADone) {
    for (int I = 0; I < 3000 && !ADone(); ++I) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return ADone();
  };
  pid_t Helper = 0;
  ASSERT_TRUE(Until([&] { return (Helper = HelperOf(Program)) > 0; }));
  ::kill(Program, SIGKILL);
  int Status = 0;
  ASSERT_EQ(::waitpid(Program, &Status, 0), Program);
  // Gone, or a zombie its new parent has not reaped yet.
  const auto Ended = [&] {
    std::ifstream Stat("/proc/" + std::to_string(Helper) + "/stat");
    std::string Line;
    if (!std::getline(Stat, Line)) return true;
    const size_t Paren = Line.rfind(')');
    return Paren == std::string::npos || Line.find("(mp4probe)") == std::string::npos ||
           (Paren + 2 < Line.size() && Line[Paren + 2] == 'Z');
  };
  EXPECT_TRUE(Until(Ended)) << Helper;
  ::kill(Holder, SIGKILL);
  if (!Ended()) ::kill(Helper, SIGKILL);
}

// Where the system does not tell the program's folder, no helper is run from the current one: a
// stand-in there that opens everything is not asked.
TEST(BoundedOpen, NoHelperIsRunFromTheCurrentFolder) {
  const velmor_test::TempDir Dir;
  std::filesystem::copy_file(VELMOR_PROBE_STANDIN, Dir / "mp4probe");
  velmor_test::WriteFile(Dir / "noise.m4a", velmor_test::Bytes(20000, 0x5A));
  const std::string Result = velmor_test::InChildWithoutProc([&] {
    if (::chdir(Dir.Path().c_str()) != 0) return std::string("no folder");
    return velmor::dynlib::ProgramFolder() + "|" + Opens("noise.m4a");
  });
  if (Result == "no namespace") GTEST_SKIP() << "no mount namespace here";
  EXPECT_EQ(Result.substr(0, 3), "|0|") << Result;
  EXPECT_EQ(Result.find(" 1"), std::string::npos) << Result;
}
