// The shell layer: folders from the environment, the private temporary folder, the desktop
// link, opening with xdg-open as one argument, the file-in-use test, long path names and the
// end of the process.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <thread>
#include <vector>

#include "platform/shell/ShellFolders.h"
#include "platform/shell/ShellServices.h"
#include "tests/support/test_env.h"
#include "tests/support/test_files.h"

namespace fs = std::filesystem;

namespace {

using velmor_test::TEnv;

// The order of choice is VELMOR_PUBLIC_DIR, then XDG_DATA_HOME + "/VelmorMini", then HOME +
// "/.local/share/VelmorMini". A trailing slash is dropped in each case.
TEST(ShellFolders, PublicFolderAndItsFilesFollowTheEnvironment) {
  const struct {
    std::optional<std::string> Public, DataHome, Home;
    std::string Expected;
  } cases[] = {
      {"/srv/velmor/", "/x", "/home/u", "/srv/velmor"},
      {std::nullopt, "/data/", "/home/u", "/data/VelmorMini"},
      {std::nullopt, std::nullopt, "/home/u", "/home/u/.local/share/VelmorMini"},
  };
  for (const auto& c : cases) {
    // Each TEnv sets one variable for this case; nullopt stands for an unset variable.
    TEnv a("VELMOR_PUBLIC_DIR", c.Public), b("XDG_DATA_HOME", c.DataHome), h("HOME", c.Home);
    EXPECT_EQ(ShellPublicFolder(), c.Expected);
    // The users folder is the public folder's parent, for example "/srv" for "/srv/velmor".
    EXPECT_EQ(ShellUsersFolder(), fs::path(c.Expected).parent_path().string());
    EXPECT_EQ(ShellSettingsFile(), c.Expected + "/KVRegistration/VelmorM4Properties");
    EXPECT_EQ(ShellRippedFolder(), c.Expected + "/Velmor4/RippedFiles");
    EXPECT_EQ(ShellDemoPlaylist(), c.Expected + "/VelmorMini4/LyricsDemo.slist");
  }
}

TEST(ShellFolders, CreateFoldersMakesTheFourInOrder) {
  velmor_test::TempDir dir;
  TEnv a("VELMOR_PUBLIC_DIR", dir / "Users/Public");
  ShellCreateFolders();
  // The public folder's parent and two subfolders are all made.
  for (const char* sub : {"Users", "Users/Public", "Users/Public/VelmorMini4", "Users/Public/KVRegistration"})
    EXPECT_TRUE(fs::is_directory(dir / sub)) << sub;
}

TEST(ShellFolders, CreateFoldersMakesEveryMissingParent) {
  const struct {
    const char* Public;  // under the test's folder; "" for the default under HOME
    const char* Home;
  } cases[] = {
      {"", "home"},             // a home without ~/.local
      {"a/b/c/Public", "home"}, // a named folder several levels deep
  };
  for (const auto& c : cases) {
    velmor_test::TempDir dir;
    const std::string home = dir / c.Home;
    fs::create_directory(home);
    const std::optional<std::string> named =
        *c.Public ? std::optional<std::string>(dir / c.Public) : std::nullopt;
    TEnv a("VELMOR_PUBLIC_DIR", named), b("XDG_DATA_HOME", std::nullopt), h("HOME", home);
    ShellCreateFolders();
    EXPECT_TRUE(fs::is_directory(ShellRegistrationFolder())) << ShellRegistrationFolder();
    EXPECT_TRUE(fs::is_directory(ShellProgramDataFolder())) << ShellProgramDataFolder();
  }
}

TEST(ShellFolders, TheTemporaryFolderIsPrivateAndEndsWithASeparator) {
  velmor_test::TempDir dir;
  // With VELMOR_TEMP_DIR unset, TMPDIR is the base. Its trailing slash must not be doubled.
  TEnv t("VELMOR_TEMP_DIR", std::nullopt), base("TMPDIR", dir.Path().string() + "/");
  // The user id in the name keeps each user's folder apart.
  const std::string expected = dir / ("velmormini-" + std::to_string(getuid())) + "/";
  EXPECT_EQ(ShellTempFolder(), expected);
  struct stat st {};
  ASSERT_EQ(stat(expected.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Opened up by someone: closed again.
  chmod(expected.c_str(), 0777);
  EXPECT_EQ(ShellTempFolder(), expected);
  ASSERT_EQ(stat(expected.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Another user's folder of that name, or a link in its place, is refused.
  if (getuid() == 0) {
    // Only root can hand the folder to uid 65534; an empty result means refused.
    ASSERT_EQ(chown(expected.c_str(), 65534, 65534), 0);
    EXPECT_EQ(ShellTempFolder(), "");
  }
  fs::remove_all(expected);
  fs::create_directory(dir / "elsewhere");
  // A directory link in the folder's place is also refused.
  fs::create_directory_symlink(dir / "elsewhere", expected.substr(0, expected.size() - 1));
  EXPECT_EQ(ShellTempFolder(), "");
  // A folder given by name is used as it is.
  TEnv given("VELMOR_TEMP_DIR", dir / "given");
  EXPECT_EQ(ShellTempFolder(), dir / "given/");
  EXPECT_TRUE(fs::is_directory(dir / "given"));
}

TEST(ShellFolders, ProgramFolderIsTheTestProgramsOwn) {
  // The folder is found from the running executable, so it is the test binary's own.
  EXPECT_EQ(ShellProgramFolder(), fs::canonical("/proc/self/exe").parent_path().string());
  EXPECT_EQ(ShellProgramName(), "test_shell");
  TEnv d("XDG_DESKTOP_DIR", "/home/u/Schreibtisch/");
  // The desktop folder comes from XDG_DESKTOP_DIR, without its trailing slash.
  EXPECT_EQ(ShellDesktopFolder(), "/home/u/Schreibtisch");
}

// Spawn is overridden to record each argument vector without starting a process, and always
// reports success.
class TRecordingShell final : public TShellServices {
 public:
  std::vector<std::vector<std::string>> Started;

 protected:
  bool Spawn(const std::vector<std::string>& AArgs) override {
    Started.push_back(AArgs);
    return true;
  }
};

TEST(ShellServices, OpenDocumentHandsTheTargetToXdgOpenAsOneArgument) {
  TRecordingShell shell;
  // Spaces, ";", "$()" and quotes must arrive as one argument vector element, which no shell
  // reads.
  const std::string odd = "/tmp/a b; rm -rf ~ $(x) 'q'.pdf";
  EXPECT_TRUE(shell.OpenDocument(odd));
  EXPECT_TRUE(shell.OpenDocument("mailto:help@example.org?subject=VelmorMini&Body=a%20b"));
  // An empty target is refused before Spawn, so only two starts are recorded.
  EXPECT_FALSE(shell.OpenDocument(""));
  ASSERT_EQ(shell.Started.size(), 2u);
  EXPECT_EQ(shell.Started[0], (std::vector<std::string>{"xdg-open", odd}));
  EXPECT_EQ(shell.Started[1][1], "mailto:help@example.org?subject=VelmorMini&Body=a%20b");
}

// Makes the protected Spawn callable, so it starts real processes.
class TSpawnShell final : public TShellServices {
 public:
  using TShellServices::Spawn;
};

TEST(ShellServices, AProgramThatCannotStartIsReported) {
  TSpawnShell shell;
  EXPECT_FALSE(shell.Spawn({"velmor-no-such-program-here"}));
  // "true" is found on PATH and starts.
  EXPECT_TRUE(shell.Spawn({"true"}));
}

// A desktop without xdg-open: the document is not opened, and the reason is there to be told.
TEST(ShellServices, ADocumentThatCannotBeOpenedSaysWhy) {
  velmor_test::TempDir empty;
  // A PATH holding only an empty folder makes xdg-open impossible to find.
  TEnv path("PATH", empty.Path().string());
  TShellServices shell;
  EXPECT_FALSE(shell.OpenDocument("/tmp/guide.pdf"));
  // The reason ends with the system's error text.
  EXPECT_EQ(shell.OpenFailure(), "xdg-open could not be started: No such file or directory");
  EXPECT_FALSE(shell.OpenDocument(""));
  EXPECT_EQ(shell.OpenFailure(), "nothing to open");
}

// xdg-open starts but finds no program for the document (its code 3), or opens it (0): the
// first is handed out once with its reason, the second ends the watch without a word.
TEST(ShellServices, AnOpenerThatFindsNothingToOpenWithIsReportedOnce) {
  velmor_test::TempDir bin;
  const std::string opener = bin / "xdg-open";
  // The fake opener exits with 3 for a .pdf target and with 0 for anything else.
  velmor_test::WriteText(opener, "#!/bin/sh\ncase \"$1\" in *.pdf) exit 3;; esac\nexit 0\n");
  // owner_all makes the script executable.
  fs::permissions(opener, fs::perms::owner_all);
  TEnv path("PATH", bin.Path().string() + ":/usr/bin:/bin");
  TShellServices shell;
  // Nothing is watched before the first open.
  EXPECT_FALSE(shell.WatchingOpens());
  ASSERT_TRUE(shell.OpenDocument("/tmp/guide.pdf"));
  ASSERT_TRUE(shell.OpenDocument("https://example.org/"));
  std::vector<TShellServices::TOpenFailure> failures;
  // The loop polls every 5 ms for up to 4 s. TakeOpenFailures drains what has come so far.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(4);
  while (shell.WatchingOpens() && std::chrono::steady_clock::now() < deadline) {
    for (auto& f : shell.TakeOpenFailures()) failures.push_back(std::move(f));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_FALSE(shell.WatchingOpens());
  // Only the .pdf open failed; the https open ended without a report.
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].Target, "/tmp/guide.pdf");
  EXPECT_EQ(failures[0].Reason, "xdg-open: no program to open it was found (exit code 3)");
  // Failures that were taken are not handed out again.
  EXPECT_TRUE(shell.TakeOpenFailures().empty());
}

TEST(ShellServices, TheDesktopLinkIsASymbolicLinkReplacedEachTime) {
  velmor_test::TempDir dir;
  fs::create_directory(dir / "Desktop");
  fs::create_directory(dir / "RippedFiles");
  TEnv d("XDG_DESKTOP_DIR", dir / "Desktop");
  TShellServices shell;
  // The call returns the link's path inside the desktop folder.
  EXPECT_EQ(shell.CreateDesktopLink(dir / "RippedFiles", "RippedFiles"), dir / "Desktop/RippedFiles");
  EXPECT_EQ(fs::read_symlink(dir / "Desktop/RippedFiles"), dir / "RippedFiles");
  fs::create_directory(dir / "Other");
  // A second call with the same name points the link at the new target.
  EXPECT_EQ(shell.CreateDesktopLink(dir / "Other", "RippedFiles"), dir / "Desktop/RippedFiles");
  EXPECT_EQ(fs::read_symlink(dir / "Desktop/RippedFiles"), dir / "Other");
  // A file of the user's own under that name stays.
  velmor_test::WriteFile(dir / "Desktop/Notes", {1, 2, 3});
  // A regular file under the link's name is not replaced, and "" is returned.
  EXPECT_EQ(shell.CreateDesktopLink(dir / "Other", "Notes"), "");
  EXPECT_EQ(fs::file_size(dir / "Desktop/Notes"), 3u);
  // A name that climbs out of the desktop folder is refused.
  EXPECT_EQ(shell.CreateDesktopLink(dir / "Other", "../escape"), "");
  TEnv none("XDG_DESKTOP_DIR", dir / "NoDesktop");
  // A desktop folder that does not exist gives "".
  EXPECT_EQ(shell.CreateDesktopLink(dir / "Other", "RippedFiles"), "");
}

TEST(ShellServices, RegistryValues) {
  TShellServices shell;
  // Without a source the value is empty; with one, its string is returned as it is.
  SetShellDirectXVersionSource({});
  EXPECT_EQ(shell.RegistryValue(rvDirectXVersion), "");
  SetShellDirectXVersionSource([] { return std::string("59.27.100"); });
  EXPECT_EQ(shell.RegistryValue(rvDirectXVersion), "59.27.100");
  SetShellDirectXVersionSource({});
  TEnv d("XDG_DESKTOP_DIR", "/home/u/Desktop");
  EXPECT_EQ(shell.RegistryValue(rvDesktopFolder), "/home/u/Desktop");
}

TEST(ShellServices, AFileIsInUseWhileAnyoneHoldsItOrWhenItIsReadOnly) {
  velmor_test::TempDir dir;
  TShellServices shell;
  const std::string path = dir / "target.wav";
  EXPECT_FALSE(shell.FileInUse(path));  // missing
  velmor_test::WriteFile(path, {1, 2, 3, 4});
  EXPECT_FALSE(shell.FileInUse(path));
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(shell.FileInUse(path));
  close(fd);
  EXPECT_FALSE(shell.FileInUse(path));
  // Root is skipped because permission bits do not stop root from writing.
  if (getuid() != 0) {
    chmod(path.c_str(), 0444);
    EXPECT_TRUE(shell.FileInUse(path));
  }
}

TEST(ShellServices, LongPathNamesAreAbsoluteAndNormalOrUnchanged) {
  velmor_test::TempDir dir;
  velmor_test::WriteFile(dir / "list.slist", {});
  fs::create_directory(dir / "sub");
  TShellServices shell;
  // ".." is resolved and the result is absolute.
  EXPECT_EQ(shell.LongPathName(dir / "sub/../list.slist"), dir / "list.slist");
  // A missing file comes back unchanged.
  EXPECT_EQ(shell.LongPathName(dir / "missing.sli"), dir / "missing.sli");
  EXPECT_EQ(shell.LongPathName(""), "");
}

TEST(ShellServicesDeathTest, EndProcessEndsAtOnceWithTheCode) {
  // The threadsafe style runs the death test in a freshly started copy of the test binary.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(TShellServices().EndProcess(3), ::testing::ExitedWithCode(3), "");
}

TEST(ShellServices, TestsReplaceTheServices) {
  auto fake = std::make_shared<TRecordingShell>();
  // SetShell returns the services it replaced; they are put back at the end so later tests get
  // them.
  auto previous = SetShell(fake);
  EXPECT_TRUE(Shell().OpenDocument("https://example.org/"));
  EXPECT_EQ(fake->Started.size(), 1u);
  SetShell(previous);
}

}  // namespace
