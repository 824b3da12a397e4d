// File and memory streams, and loading codec libraries under LoadLibCS.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "audio_files/ACS_Classes.h"
#include "platform/dynlib/DynLib.h"

namespace {

std::string TempPath(const char* name) {
  return (std::filesystem::temp_directory_path() / (std::string("velmor-io-") + std::to_string(getpid()) + "-" + name))
      .string();
}

TEST(AuFileStream, CreatesReadsAndReportsTheSystemsMessage) {
  std::string path = TempPath("stream.bin");
  {
    // Each stream lives in its own block, so it is destroyed before the next one opens the same
    // path.
    TAuFileStream out(path, fmCreate | fmShareDenyWrite);
    out.WriteBuffer("abcdef", 6);
    EXPECT_EQ(out.GetSize(), 6);
    EXPECT_EQ(out.GetPosition(), 6);
  }
  {
    TAuFileStream in(path, fmOpenRead | fmShareDenyWrite);
    char buf[8] = {};
    EXPECT_EQ(in.Seek(2, TSeekOrigin::soBeginning), 2);
    // After seeking to 2 in the 6-byte file, a Read of 8 returns only the 4 bytes left. Because
    // buf was zero-filled, the result is a terminated "cdef".
    EXPECT_EQ(in.Read(buf, 8), 4);
    EXPECT_STREQ(buf, "cdef");
    // At end of file, Read returns a short count, but ReadBuffer raises even for a single missing
    // byte.
    EXPECT_THROW(in.ReadBuffer(buf, 1), EAuException);
    EXPECT_EQ(in.Write("x", 1), 0);  // opened for reading only
  }
  {
    TAuFileStream rw(path, fmOpenReadWrite, 0);
    // The write starts at the end: 6 existing bytes plus 2 gives size 8. SetSize(3) then truncates
    // the file.
    rw.Seek(0, TSeekOrigin::soEnd);
    rw.WriteBuffer("gh", 2);
    EXPECT_EQ(rw.GetSize(), 8);
    EXPECT_TRUE(rw.SetSize(3));
    EXPECT_EQ(rw.GetSize(), 3);
  }
  std::filesystem::remove(path);
  try {
    // The path was removed just above, so the open fails and raises with the system's error text.
    TAuFileStream missing(path, fmOpenRead);
    FAIL() << "opening a missing file must raise";
  } catch (const EAuException& e) {
    EXPECT_STREQ(e.what(), "No such file or directory");
  }
}

TEST(AuMemoryStream, GrowsOnWriteAndStopsReadingAtItsEnd) {
  TAuMemoryStream m;
  m.WriteBuffer("12345", 5);
  EXPECT_EQ(m.GetSize(), 5);
  // With 5 bytes, -2 from the end gives position 3, so a Read of 4 yields only "45".
  EXPECT_EQ(m.Seek(-2, TSeekOrigin::soEnd), 3);
  char buf[4] = {};
  EXPECT_EQ(m.Read(buf, 4), 2);
  EXPECT_STREQ(buf, "45");
  // A negative absolute position is refused with -1. A position past the end is accepted, but
  // reading there returns 0.
  EXPECT_EQ(m.Seek(-1, TSeekOrigin::soBeginning), -1);
  EXPECT_EQ(m.Seek(10, TSeekOrigin::soBeginning), 10);
  EXPECT_EQ(m.Read(buf, 4), 0);
}

struct AuLibraryTest : ::testing::Test {
  // Undoes every SetLibraryFile override, so one test's mapping cannot leak into the next.
  ~AuLibraryTest() override { velmor::dynlib::ResetLibraryFiles(); }
};

TEST_F(AuLibraryTest, AMissingLibraryNamesItsLinuxFile) {
  velmor::dynlib::SetLibraryFile("libFLAC.dll", "/nonexistent/libFLAC.so.12");
  TAuLibrary flac("libFLAC.dll");
  try {
    flac.Load();
    FAIL() << "loading a missing file must raise";
  } catch (const EAuException& e) {
    // The message names only the file part of the mapped path and ends with a period.
    EXPECT_STREQ(e.what(), "libFLAC.so.12 library could not be loaded.");
  }
  EXPECT_FALSE(flac.Loaded());

  velmor::dynlib::SetLibraryFile("WavpackDLL.dll", "/nonexistent/libwavpack.so.1");
  TAuLibrary wavpack("WavpackDLL.dll", false);
  // With the second argument false, FailureMessage holds the text before any Load call, without
  // the final period. Load still raises.
  EXPECT_EQ(wavpack.FailureMessage(), "libwavpack.so.1 library could not be loaded");
  EXPECT_THROW(wavpack.Load(), EAuException);

  // A later use tries again.
  velmor::dynlib::ResetLibraryFiles();
  EXPECT_NO_THROW(flac.Load());
  EXPECT_TRUE(flac.Loaded());
}

TEST_F(AuLibraryTest, BindsOnceAndAMissingSymbolCountsAsNotLoaded) {
  int (*sync_init)(void*) = nullptr;
  int binds = 0;
  TAuLibrary ogg("ogg.dll");
  auto bind = [&](TAuLibrary& l) {
    ++binds;
    return l.Bind(sync_init, "ogg_sync_init");
  };
  ogg.Load(bind);
  // A second Load on a loaded library does not run the bind callback again, so binds stays 1.
  ogg.Load(bind);
  EXPECT_EQ(binds, 1);
  EXPECT_NE(sync_init, nullptr);

  TAuLibrary vorbis("vorbis.dll");
  void (*nothing)() = nullptr;
  try {
    // A Bind that cannot find its symbol makes Load fail with the same message as a missing file,
    // naming the file that vorbis.dll maps to.
    vorbis.Load([&](TAuLibrary& l) { return l.Bind(nothing, "vorbis_no_such_function"); });
    FAIL() << "a missing symbol must raise";
  } catch (const EAuException& e) {
    EXPECT_STREQ(e.what(), "libvorbis.so.0 library could not be loaded.");
  }
}

}  // namespace
