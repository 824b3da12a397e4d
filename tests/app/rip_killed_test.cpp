// Convert/Rip over an earlier file, the program killed (SIGKILL) half-way through the new one:
// the earlier file is whole under its own name, the next start clears what the killed
// conversion left, and converting again replaces the earlier file with a whole one. Every
// format's writer, one row each. The conversion runs in a child process (this test program
// again, running only the child's case), killed once its writer is part of the way through.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QProgressBar>
#include <QTest>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "AppFixtures.h"
#include "app/AppTextFile.h"
#include "audio_files/ACS_MainThread.h"
#include "platform/shell/ShellFolders.h"
#include "tests/support/qt_test_application.h"
#include "tests/support/test_files.h"
#include "tests/support/test_tones.h"
#include "tests/support/test_wav.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;
using velmor_test::Bytes;

// What the parent tells the child: the folder the program's folders are in, and the format.
constexpr const char* kChildFolder = "VELMOR_TEST_KILLED_RIP_FOLDER";
constexpr const char* kChildFormat = "VELMOR_TEST_KILLED_RIP_FORMAT";
// The child's progress, written by it for the parent to wait on.
constexpr const char* kProgressFile = "child-progress";

constexpr unsigned kKilledSourceFrames = 44100 * 8;

struct TFormat {
  int Index;  // in the format box
  const char* Ext;
  bool Lossless;
};
constexpr TFormat kFormats[] = {
    {0, ".wav", true}, {1, ".tta", true},  {2, ".ogg", false}, {3, ".flac", true},
    {4, ".ape", true}, {5, ".mpc", false}, {6, ".wv", true},   {7, ".wma", false},
};

const Bytes& KilledSourcePcm() {
  static const Bytes pcm = velmor_test::TonePcm(16, 2, kKilledSourceFrames, 44100);
  return pcm;
}

// The program's folders under AFolder, as TAppEnvironment makes them.
void UseFolders(const fs::path& AFolder) {
  setenv("VELMOR_PUBLIC_DIR", (AFolder / "Users/Public").c_str(), 1);
  setenv("VELMOR_TEMP_DIR", (AFolder / "Temp").c_str(), 1);
  setenv("XDG_DESKTOP_DIR", (AFolder / "Desktop").c_str(), 1);
}

// The format chosen in its box with the keys, as a user does.
void ChooseFormat(TForm1Player& AForm, int AIndex) {
  AForm.activateWindow();
  AForm.CBoxFormat->setFocus();
  QApplication::processEvents();
  QWidget* focus = QApplication::focusWidget();
  ASSERT_EQ(focus, AForm.CBoxFormat);
  QTest::keyClick(focus, Qt::Key_Home);
  for (int i = 0; i < AIndex; ++i) QTest::keyClick(focus, Qt::Key_Down);
  ASSERT_EQ(AForm.CBoxFormat->currentIndex(), AIndex);
  ASSERT_EQ(AForm.sRipExt, kFormats[AIndex].Ext);
}

// The batch over one entry, its file chosen and the replace question answered Yes.
void StartConversion(TAppEnvironment& AEnv, TForm1Player& AForm, const std::string& ASource) {
  AEnv.Dialogs->Answer(mrOk);
  AEnv.Dialogs->Answer(TFFileDialogAnswer{true, {ASource}, 1});
  AEnv.Dialogs->Answer(mrNo);
  AEnv.Dialogs->Answer(mrYes);
  QTest::mouseClick(AForm.SpBtnRipFile, Qt::LeftButton);
}

void Pump() {
  TAuMainThread::Instance().ProcessQueue();
  QCoreApplication::processEvents();
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The temporaries a conversion writes beside its target.
Lines Temporaries(const fs::path& AFolder) {
  Lines names;
  std::error_code ec;
  for (fs::directory_iterator it(AFolder, ec), end; !ec && it != end; it.increment(ec))
    if (IsTemporaryName(it->path().filename().string())) names.push_back(it->path().string());
  return names;
}

// The child: converts over the earlier file, slowed so that it is caught half-way, and
// writes its progress until it is killed.
TEST(RipKilledChild, ConvertsOverAnEarlierFileUntilKilled) {
  const char* folder = std::getenv(kChildFolder);
  const char* format = std::getenv(kChildFormat);
  if (!folder || !format) GTEST_SKIP() << "the child of RipKilled's cases, run by them";
  TAppEnvironment env;
  UseFolders(folder);
  TWatchedForm form;
  form.show();
  form.TimerMess->SetEnabled(false);
  const int index = std::atoi(format);
  ChooseFormat(form, index);
  form.RipWriters()[static_cast<std::size_t>(index)]->SetDelay(15);
  StartConversion(env, form, (fs::path(folder) / "src/one.wav").string());
  ASSERT_TRUE(form.Ripping);
  const fs::path progress = fs::path(folder) / kProgressFile;
  int written = -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (form.Ripping && std::chrono::steady_clock::now() < deadline) {
    Pump();
    const int now = form.ProgressBar->value();
    if (now == written) continue;
    written = now;
    velmor_test::WriteText(progress.string() + ".part", std::to_string(now));
    fs::rename(progress.string() + ".part", progress);
  }
  FAIL() << "the conversion ended before it was killed";
}

class RipKilled : public ::testing::Test {
 protected:
  RipKilled() {
    fs::create_directories(Env.Dir / "Desktop");
    fs::create_directories(Env.Dir / "src");
    fs::create_directories(Env.Dir / "child-tmp");
    fs::create_directories(ShellRippedFolder());
    Source = Env.Dir / "src/one.wav";
    velmor_test::WriteFile(Source, velmor_test::Wav(KilledSourcePcm(), 16, 2, 44100));
  }
  // The child run until its writer is part of the way through its file, then killed.
  void KillHalfWay(const TFormat& AFormat) {
    const fs::path progress = Env.Dir / kProgressFile;
    fs::remove(progress);
    std::vector<std::string> envs;
    for (char** e = environ; *e; ++e) envs.emplace_back(*e);
    envs.push_back(std::string(kChildFolder) + "=" + Env.Dir.Path().string());
    envs.push_back(std::string(kChildFormat) + "=" + std::to_string(AFormat.Index));
    envs.push_back("TMPDIR=" + (Env.Dir / "child-tmp"));
    std::vector<char*> envp;
    for (std::string& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string exe = "/proc/self/exe", filter = "--gtest_filter=RipKilledChild.*";
    char* argv[] = {exe.data(), filter.data(), nullptr};
    const std::string log = Env.Dir / "child.log";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ASSERT_EQ(rc, 0);
    // Half-way: the writer past a third of the source.
    bool halfWay = false;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!halfWay && std::chrono::steady_clock::now() < deadline) {
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      const std::string done = fs::exists(progress) ? velmor_test::Capture("cat " + velmor_test::Quote(progress)) : "";
      // The run, not the file: some writers hold their frames until the end (TTA's seek
      // table comes first).
      halfWay = !done.empty() && std::atoi(done.c_str()) >= 35 && std::atoi(done.c_str()) < 90;
    }
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    }
    ASSERT_TRUE(halfWay) << "the child's conversion was not caught half-way:\n"
                         << velmor_test::Capture("cat " + velmor_test::Quote(log));
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  }
  // What an outside decoder reads from the file, as 16-bit stereo at 44.1 kHz from its first
  // frame; empty when it reports an error. Musepack's own decoder, as FFmpeg's gives its
  // decoder's delay first.
  Bytes Decoded(const std::string& APath) {
    const std::string out = Env.Dir / "decoded.raw", errors = Env.Dir / "decoder.log";
    fs::remove(out);
    std::string input = APath;
    if (fs::path(APath).extension() == ".mpc") {
      input = Env.Dir / "decoded-mpc.wav";
      if (!velmor_test::RunQuiet("mpcdec " + velmor_test::Quote(APath) + " " + velmor_test::Quote(input))) return {};
    }
    if (!velmor_test::RunQuiet("ffmpeg -nostdin -v error -xerror -y -i " + velmor_test::Quote(input) +
                               " -f s16le -ac 2 -ar 44100 " + velmor_test::Quote(out) + " 2>" +
                               velmor_test::Quote(errors)) ||
        fs::file_size(errors) != 0)
      return {};
    return velmor_test::ReadFile(out);
  }
  void ExpectWholeConversion(const std::string& APath, const TFormat& AFormat) {
    const Bytes decoded = Decoded(APath);
    const Bytes& pcm = KilledSourcePcm();
    ASSERT_FALSE(decoded.empty()) << APath << " does not decode";
    if (AFormat.Lossless) {
      EXPECT_TRUE(decoded == pcm) << APath << ": " << decoded.size() << " bytes decoded of " << pcm.size();
      return;
    }
    // A lossy file: the source's length (a codec's last frame padded out), and its samples
    // from the first frame on, within the codec's error.
    EXPECT_GE(decoded.size(), pcm.size());
    EXPECT_LE(decoded.size(), pcm.size() + 4 * 4096);
    const std::vector<std::int16_t> got = velmor_test::AsSamples(decoded), want = velmor_test::AsSamples(pcm);
    double error = 0, power = 0;
    for (std::size_t i = 0; i < want.size() && i < got.size(); ++i) {
      const double d = double(got[i]) - want[i];
      error += d * d;
      power += double(want[i]) * want[i];
    }
    EXPECT_LT(error / power, 0.01) << APath;
  }

  TAppEnvironment Env;
  std::string Source;
};

TEST_F(RipKilled, AConversionKilledHalfWayKeepsTheEarlierFileAndTheNextStartClearsWhatItLeft) {
  if (!velmor_test::RunQuiet("ffmpeg -version")) GTEST_SKIP() << "ffmpeg is missing";
  for (const TFormat& format : kFormats) {
    SCOPED_TRACE(format.Ext);
    Env.Dialogs->Clear();
    const std::string target = ShellRippedFolder() + "/one" + format.Ext;
    // The earlier file: any bytes of the user's.
    Bytes earlier = velmor_test::Ramp(50000);
    earlier.insert(earlier.begin(), format.Ext, format.Ext + std::strlen(format.Ext));
    velmor_test::WriteFile(target, earlier);
    KillHalfWay(format);
    if (HasFatalFailure()) return;
    EXPECT_TRUE(velmor_test::ReadFile(target) == earlier) << "the earlier file is not whole under its name";
    EXPECT_EQ(Temporaries(ShellRippedFolder()).size(), 1u);
    // The next start clears what the killed conversion left, and the earlier file stays.
    {
      TWatchedForm form;
      form.show();
      form.TimerMess->SetEnabled(false);
      EXPECT_EQ(Temporaries(ShellRippedFolder()), Lines{});
      EXPECT_TRUE(velmor_test::ReadFile(target) == earlier) << "the earlier file is not whole under its name";
      // Converting again replaces the earlier file, with a whole one.
      ChooseFormat(form, format.Index);
      if (HasFatalFailure()) return;
      StartConversion(Env, form, Source);
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while ((form.Ripping || form.RipAgain) && std::chrono::steady_clock::now() < deadline) {
        // Until the end the earlier file is there whole.
        if (form.Ripping) {
          ASSERT_TRUE(velmor_test::ReadFile(target) == earlier) << "replaced before the new file was whole";
        }
        Pump();
      }
      ASSERT_FALSE(form.Ripping || form.RipAgain) << "the batch did not end";
      EXPECT_EQ(Env.Dialogs->Messages().back(), "Ripping finished.");
    }
    Lines names;
    for (const auto& entry : fs::directory_iterator(ShellRippedFolder()))
      names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, Lines{"one" + std::string(format.Ext)});
    ExpectWholeConversion(target, format);
    fs::remove(target);
    if (HasFailure()) return;
  }
}

// An older program moved the earlier file aside as ".NAME.earlier" while it converted over
// it: a kill left it there. The next start puts it back under its name, over the half-made
// file a kill left there or where that name is free; what the user has besides stays.
TEST_F(RipKilled, AnEarlierFileKeptAsideByAnOlderProgramGoesBackAtTheNextStart) {
  const fs::path folder = ShellRippedFolder();
  const Bytes first = velmor_test::Ramp(3000), second = velmor_test::Ramp(5000, 3);
  velmor_test::WriteFile(folder / ".one.wav.earlier", first);
  velmor_test::WriteText(folder / "one.wav", "half-made");
  velmor_test::WriteFile(folder / ".two.flac.earlier", second);
  // A folder of that name is no half-made file: the earlier file stays where it is.
  velmor_test::WriteText(folder / ".three.wav.earlier", "three");
  fs::create_directories(folder / "three.wav");
  velmor_test::WriteText(folder / "notes.tmp", "mine");
  velmor_test::WriteText(folder / ".four.wav.1234-0.tmp", "half-made");
  const fs::path settings = fs::path(ShellRegistrationFolder()) / ".VelmorM4Properties.99-3.tmp";
  fs::create_directories(settings.parent_path());
  velmor_test::WriteText(settings, "half-made");
  TWatchedForm form;
  form.show();
  form.TimerMess->SetEnabled(false);
  EXPECT_EQ(velmor_test::ReadFile(folder / "one.wav"), first);
  EXPECT_EQ(velmor_test::ReadFile(folder / "two.flac"), second);
  EXPECT_TRUE(fs::exists(folder / ".three.wav.earlier"));
  EXPECT_TRUE(fs::is_directory(folder / "three.wav"));
  EXPECT_FALSE(fs::exists(folder / ".one.wav.earlier"));
  EXPECT_FALSE(fs::exists(folder / ".two.flac.earlier"));
  EXPECT_FALSE(fs::exists(folder / ".four.wav.1234-0.tmp"));
  EXPECT_FALSE(fs::exists(settings));
  EXPECT_TRUE(fs::exists(folder / "notes.tmp"));
  EXPECT_TRUE(Env.Dialogs->Messages().empty());
}

// A take's conversion at its close writes beside the take under a temporary name, which it
// notes in the temporary folder; killed half-way, it leaves that note, the temporary, the
// earlier take whole and the recording as WAV. The next start removes the temporary the
// note names (and only a temporary of ours), keeps the earlier take and says where the
// recording is.
TEST_F(RipKilled, ATakesConversionKilledHalfWayIsClearedAtTheNextStart) {
  const fs::path folder = Env.Dir / "Takes";
  fs::create_directories(folder);
  const Bytes earlier = velmor_test::Ramp(3000);
  velmor_test::WriteFile(folder / "take.flac", earlier);
  const fs::path temporary = folder / ".take.flac.4321-0.tmp";
  velmor_test::WriteText(temporary, "fLaC half-made");
  fs::create_directories(Env.Dir / "Temp");
  ASSERT_TRUE(WriteTextLines(Env.Dir / "Temp/VelmorM4RecordPart.txt", {temporary.string()}));
  velmor_test::WriteFile(Env.Dir / "Temp/VelmorM4Record.wav", velmor_test::Wav(KilledSourcePcm(), 16, 2, 44100));
  {
    TWatchedForm form;
    form.show();
    form.TimerMess->SetEnabled(false);
    EXPECT_FALSE(fs::exists(temporary));
    EXPECT_TRUE(velmor_test::ReadFile(folder / "take.flac") == earlier);
    EXPECT_FALSE(fs::exists(Env.Dir / "Temp/VelmorM4RecordPart.txt"));
    const Lines messages = Env.Dialogs->Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].rfind("A recording left by the last session was kept as ", 0), 0u) << messages[0];
  }
  // A note that names anything but a temporary of ours removes nothing.
  Env.Dialogs->Clear();
  ASSERT_TRUE(WriteTextLines(Env.Dir / "Temp/VelmorM4RecordPart.txt", {(folder / "take.flac").string()}));
  {
    TWatchedForm form;
    form.show();
    form.TimerMess->SetEnabled(false);
    EXPECT_TRUE(velmor_test::ReadFile(folder / "take.flac") == earlier);
    EXPECT_FALSE(fs::exists(Env.Dir / "Temp/VelmorM4RecordPart.txt"));
  }
}

}  // namespace
