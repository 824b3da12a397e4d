/*
 * Tests the layer that maps Windows library names to shared-object files and loads them through
 * LoadLibrary, GetProcAddress and FreeLibrary. LibraryFile looks a name up without regard to case
 * and returns any name it does not know unchanged. SetLibraryFile overrides one entry until
 * ResetLibraryFiles restores the table. A failed load or symbol lookup leaves a message in
 * LastError.
 */
#include "platform/dynlib/DynLib.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "tests/support/test_child.h"
#include "tests/support/test_files.h"

using namespace velmor::dynlib;

namespace {

// The table is shared by every test, so the fixture restores it after each one; otherwise one
// test's SetLibraryFile override would change what later tests load.
struct DynLibTest : ::testing::Test {
  ~DynLibTest() override { ResetLibraryFiles(); }
};

TEST_F(DynLibTest, TableMapsWindowsNamesIgnoringCase) {
  struct Case {
    const char* name;
    const char* file;
  } cases[] = {
      {"libFLAC.dll", "libFLAC.so.12"},
      {"LIBFLAC.DLL", "libFLAC.so.12"},
      {"wavpackdll.dll", "libwavpack.so.1"},
      {"WavpackDLL.dll", "libwavpack.so.1"},
      {"libmpdec.dll", "libmpcdec.so.6"},
      {"libfaad2p.dll", "libfaad.so.2"},
      {"ogg.dll", "libogg.so.0"},
      {"vorbisfile.dll", "libvorbisfile.so.3"},
      {"MACDll.dll", "libMACDll.so"},
      {"VorbisDLL.dll", "libVorbisDLL.so"},
      {"libunknown.so.1", "libunknown.so.1"},
  };
  // The last case has no table entry, so its name comes back as it was given.
  for (const auto& c : cases) EXPECT_EQ(LibraryFile(c.name), c.file) << c.name;
}

TEST_F(DynLibTest, LoadsADebianLibraryBySoname) {
  // Through the table this loads libogg.so.0, so the test needs that library on the system.
  HMODULE ogg = LoadLibrary("ogg.dll");
  ASSERT_NE(ogg, nullptr) << LastError();
  EXPECT_NE(GetProcAddress(ogg, "ogg_sync_init"), nullptr);
  // A failed symbol lookup returns null and, as the next line checks, leaves a reason in
  // LastError.
  EXPECT_EQ(GetProcAddress(ogg, "no_such_function"), nullptr);
  EXPECT_FALSE(LastError().empty());
  EXPECT_TRUE(FreeLibrary(ogg));
}

TEST_F(DynLibTest, LoadsAStandInFromTheProgramFolder) {
  SetLibraryFile("VelmorProbe.dll", "libVelmorProbe.so");
  // Checking that the built probe library is readable first means a load failure below points at
  // the loader rather than at a missing file.
  ASSERT_EQ(access((ProgramFolder() + "/libVelmorProbe.so").c_str(), R_OK), 0);
  // The name differs in case from the one registered above, so overrides must be found without
  // regard to case too.
  HMODULE probe = LoadLibrary("velmorprobe.DLL");
  ASSERT_NE(probe, nullptr) << LastError();
  // The cast matches the int(void) signature the probe library defines.
  auto answer = reinterpret_cast<int (*)()>(GetProcAddress(probe, "velmor_probe_answer"));
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(), 42);
  FreeLibrary(probe);
}

// Where the system does not tell the program's folder, a library is not looked for in the
// current folder instead.
TEST_F(DynLibTest, NoLibraryIsLoadedFromTheCurrentFolder) {
  const velmor_test::TempDir Dir;
  // The probe is copied under a name that exists only in the temporary folder, so only a search of
  // the current folder could find it.
  std::filesystem::copy_file(ProgramFolder() + "/libVelmorProbe.so", Dir / "libCurrentFolderOnly.so");
  SetLibraryFile("CurrentFolderOnly.dll", "libCurrentFolderOnly.so");
  const std::string Result = velmor_test::InChildWithoutProc([&] {
    if (::chdir(Dir.Path().c_str()) != 0) return std::string("no folder");
    HMODULE Module = LoadLibrary("CurrentFolderOnly.dll");
    FreeLibrary(Module);
    // The result puts ProgramFolder's value between the brackets, so "[] refused" checks both that
    // the folder came back empty and that the load failed.
    return "[" + ProgramFolder() + "] " + (Module ? "loaded" : "refused");
  });
  // The helper reports "no namespace" where it cannot run the child that way, and the test is then
  // skipped.
  if (Result == "no namespace") GTEST_SKIP() << "no mount namespace here";
  EXPECT_EQ(Result, "[] refused");
}

TEST_F(DynLibTest, AMissingFileFailsWithAReason) {
  SetLibraryFile("libFLAC.dll", "/nonexistent/libFLAC.so.12");
  EXPECT_EQ(LoadLibrary("libFLAC.dll"), nullptr);
  // The error message must carry the full configured path, directory included.
  EXPECT_NE(LastError().find("/nonexistent/libFLAC.so.12"), std::string::npos) << LastError();
  // LibraryFileName gives only the file part of the configured path, without "/nonexistent/".
  EXPECT_EQ(LibraryFileName("libFLAC.dll"), "libFLAC.so.12");
  ResetLibraryFiles();
  EXPECT_EQ(LibraryFile("libFLAC.dll"), "libFLAC.so.12");
}

}  // namespace
