// The AVI file services' WAVE handler: what reaches the disk, byte by byte.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/avifile/AVIFile.h"
#include "tests/support/test_files.h"
#include "tests/support/test_tmpfs.h"

using namespace avifile;

namespace {

// Gives each test its own temporary folder; Path joins a file name onto it, so the tests can reuse
// names like "a.wav" without meeting each other's files.
class AVIFileTest : public ::testing::Test {
 protected:
  std::string Path(const char* AName) const { return Temp / AName; }
  velmor_test::TempDir Temp;
};

using velmor_test::ReadFile;

// Reads a 32-bit field at byte AAt. memcpy avoids an unaligned read; the value is in host byte
// order, which matches RIFF's little-endian fields on a little-endian machine.
std::uint32_t U32(const std::vector<std::uint8_t>& ABytes, std::size_t AAt) {
  std::uint32_t v;
  std::memcpy(&v, ABytes.data() + AAt, 4);
  return v;
}

// An 18-byte PCM record.
std::vector<std::uint8_t> Pcm(std::uint32_t ARate, std::uint16_t ABits, std::uint16_t AChannels) {
  // Lays out the record as tag 1 (PCM), channels, rate, bytes per second, block align and bits,
  // leaving the last two bytes zero.
  std::vector<std::uint8_t> f(18, 0);
  // Block align is the bytes of one frame. For example, 16 bits and 2 channels give 4, so 44100 Hz
  // gives 176400 bytes per second.
  const std::uint16_t align = static_cast<std::uint16_t>(ABits / 8 * AChannels);
  const std::uint32_t avg = ARate * align;
  const std::uint16_t tag = 1;
  std::memcpy(&f[0], &tag, 2);
  std::memcpy(&f[2], &AChannels, 2);
  std::memcpy(&f[4], &ARate, 4);
  std::memcpy(&f[8], &avg, 4);
  std::memcpy(&f[12], &align, 2);
  std::memcpy(&f[14], &ABits, 2);
  return f;
}

// Creates the file, adds one audio stream and sets its format at frame 0. Failures are EXPECTs, so
// the test goes on. Callers release the stream before the file.
PAVISTREAM CreateWave(PAVIFILE& AFile, const std::string& APath, const std::vector<std::uint8_t>& AFormat) {
  EXPECT_EQ(AVIFileOpenW(AFile, APath, OF_CREATE | OF_WRITE | OF_SHARE_EXCLUSIVE), AVIERR_OK);
  PAVISTREAM stream;
  AVISTREAMINFOA info;
  info.fccType = streamtypeAUDIO;
  EXPECT_EQ(AVIFileCreateStream(AFile, stream, info), AVIERR_OK);
  EXPECT_EQ(AVIStreamSetFormat(stream, 0, AFormat.data(), static_cast<LONG>(AFormat.size())), AVIERR_OK);
  return stream;
}

HRESULT Write(const PAVISTREAM& AStream, std::int64_t AStart, const std::vector<std::uint8_t>& ABytes,
              std::uint32_t AAlign) {
  // The frame count is the byte count over the block align: 4000 bytes at align 4 are 1000 frames.
  return AVIStreamWrite(AStream, AStart, static_cast<std::int64_t>(ABytes.size() / AAlign), ABytes.data(),
                        static_cast<LONG>(ABytes.size()), AVIIF_KEYFRAME, nullptr, nullptr);
}

}  // namespace

// Each case is written, released and then read back raw. The header, format record, data size and
// data bytes must all be where a RIFF WAVE reader looks for them.
TEST_F(AVIFileTest, AFileHoldsTheFormatAsGivenAndSizesOfWhatWasWrittenWithOddDataPadded) {
  struct TCase {
    std::vector<std::uint8_t> Format;
    std::size_t DataBytes;
  };
  std::vector<std::uint8_t> extensible(40, 0);
  // The 18-byte 48 kHz record, grown to 40 bytes with 0x5A filler that the handler must store
  // untouched.
  extensible = Pcm(48000, 16, 2);
  extensible.resize(40, 0x5A);  // whatever follows is kept verbatim
  const TCase cases[] = {{Pcm(44100, 16, 2), 4 * 1000}, {Pcm(22050, 8, 1), 3}, {extensible, 8}};
  for (const TCase& c : cases) {
    const std::string path = Path("a.wav");
    PAVIFILE file;
    PAVISTREAM stream = CreateWave(file, path, c.Format);
    std::vector<std::uint8_t> data(c.DataBytes);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7);
    // Only the low byte of the block align is read, which is enough for the aligns here (4, 1, 4).
    const std::uint32_t align = c.Format[12];
    ASSERT_EQ(Write(stream, 0, data, align), AVIERR_OK);
    EXPECT_EQ(AVIStreamLength(stream), static_cast<std::int64_t>(c.DataBytes / align));
    ASSERT_EQ(AVIStreamRelease(stream), AVIERR_OK);
    ASSERT_EQ(AVIFileRelease(file), AVIERR_OK);

    const auto bytes = ReadFile(path);
    // Twelve bytes cover RIFF, its size and WAVE, and eight each cover the fmt and data chunk
    // headers. An 18-byte record gives 46, the 40-byte one 68.
    const std::size_t header = 12 + 8 + c.Format.size() + 8;
    // An odd data size gets one pad byte. The 3-byte case makes a file of 46 + 3 + 1 = 50 bytes.
    const std::size_t pad = c.DataBytes & 1u;
    ASSERT_EQ(bytes.size(), header + c.DataBytes + pad);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "RIFF");
    // The RIFF size counts everything after its own field, pad byte included.
    EXPECT_EQ(U32(bytes, 4), bytes.size() - 8);
    EXPECT_EQ(U32(bytes, 16), c.Format.size());
    EXPECT_TRUE(std::equal(c.Format.begin(), c.Format.end(), bytes.begin() + 20));
    EXPECT_EQ(std::string(bytes.begin() + header - 8, bytes.begin() + header - 4), "data");
    // The data chunk's size excludes the pad byte.
    EXPECT_EQ(U32(bytes, header - 4), c.DataBytes);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), bytes.begin() + header));
  }
}

// The file is reopened without OF_CREATE, so the stream takes its length and format from what is
// on disk.
TEST_F(AVIFileTest, AnExistingFileIsContinuedAtAFramePositionInItsOwnFormatOnly) {
  const std::string path = Path("b.wav");
  const auto format = Pcm(8000, 8, 1);
  {
    PAVIFILE file;
    PAVISTREAM stream = CreateWave(file, path, format);
    ASSERT_EQ(Write(stream, 0, {1, 2, 3}, 1), AVIERR_OK);
    AVIStreamRelease(stream);
    ASSERT_EQ(AVIFileRelease(file), AVIERR_OK);
  }
  PAVIFILE file;
  ASSERT_EQ(AVIFileOpenW(file, path, OF_WRITE | OF_SHARE_EXCLUSIVE), AVIERR_OK);
  PAVISTREAM stream;
  ASSERT_EQ(AVIFileGetStream(file, stream, streamtypeAUDIO, 0), AVIERR_OK);
  EXPECT_EQ(AVIStreamLength(stream), 3);
  const auto other = Pcm(8000, 16, 1);
  // A different bit depth is refused on an existing stream.
  EXPECT_EQ(AVIStreamSetFormat(stream, 0, other.data(), 18), AVIERR_BADFORMAT);
  std::vector<std::uint8_t> base16(format.begin(), format.begin() + 16);  // a 16-byte record is the same format
  EXPECT_EQ(AVIStreamSetFormat(stream, 0, base16.data(), 16), AVIERR_OK);
  ASSERT_EQ(Write(stream, 1, {9}, 1), AVIERR_OK);     // over the second frame
  // In an 8-bit file, silence is 0x80, since 8-bit PCM is unsigned.
  ASSERT_EQ(Write(stream, 5, {7, 8}, 1), AVIERR_OK);  // past the end: frames 3 and 4 are silence
  EXPECT_EQ(AVIStreamLength(stream), 7);
  AVIStreamRelease(stream);
  ASSERT_EQ(AVIFileRelease(file), AVIERR_OK);
  const auto bytes = ReadFile(path);
  // After the 46-byte header come 7 data bytes and one pad byte, because 7 is odd.
  ASSERT_EQ(bytes.size(), 46u + 7 + 1);
  EXPECT_EQ(U32(bytes, 4), bytes.size() - 8);
  // The data chunk's size field sits at 42 in a header with an 18-byte format.
  EXPECT_EQ(U32(bytes, 42), 7u);
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 46, bytes.begin() + 53),
            (std::vector<std::uint8_t>{1, 9, 3, 0x80, 0x80, 7, 8}));
}

TEST_F(AVIFileTest, WhatCannotBeContinuedIsRefusedAndLeftAsItIs) {
  // A file with a chunk after its data (continuing would overwrite it), a text file, and a
  // file whose frames are 0 bytes (no frame position can be placed in it).
  std::vector<std::uint8_t> trailing = {'R', 'I', 'F', 'F', 0,   0,   0,  0, 'W', 'A',
                                        'V', 'E', 'f', 'm', 't', ' ', 18, 0, 0,   0};
  const auto fmt = Pcm(8000, 8, 1);
  trailing.insert(trailing.end(), fmt.begin(), fmt.end());
  trailing.insert(trailing.end(),
                  {'d', 'a', 't', 'a', 2, 0, 0, 0, 5, 6, 'L', 'I', 'S', 'T', 4, 0, 0, 0, 'I', 'N', 'F', 'O'});
  // Patches the RIFF size so that this file is well-formed, and only the LIST chunk after the data
  // makes it uncontinuable.
  const std::uint32_t riff = static_cast<std::uint32_t>(trailing.size() - 8);
  std::memcpy(&trailing[4], &riff, 4);
  const std::vector<std::uint8_t> text = {'h', 'e', 'l', 'l', 'o'};
  const auto emptyFrames =
      ReadFile(std::filesystem::path(VELMOR_TEST_SOURCE_DIR) /
               "tests/platform/avifile/fuzz/regressions/avifile_continue_fuzzer/wav-block-align-0.wav");
  ASSERT_FALSE(emptyFrames.empty());
  for (const auto& content : {trailing, text, emptyFrames}) {
    const std::string path = Path("c.wav");
    velmor_test::WriteFile(path, content);
    PAVIFILE file;
    // A refused open must not change the file and must leave the handle null.
    EXPECT_EQ(AVIFileOpenW(file, path, OF_WRITE | OF_SHARE_EXCLUSIVE), AVIERR_BADFORMAT);
    EXPECT_EQ(file, nullptr);
    EXPECT_EQ(ReadFile(path), content);
  }
  {
    // A cut file (its data claims 100 bytes, 5 are there) continued in another format: the
    // refusal comes at the format, and the release leaves the file as it was.
    std::vector<std::uint8_t> cut(trailing.begin(), trailing.begin() + 38);
    // The 38 bytes kept are the RIFF/WAVE header and the 18-byte fmt chunk.
    cut.insert(cut.end(), {'d', 'a', 't', 'a', 100, 0, 0, 0, 1, 2, 3, 4, 5});
    const std::string path = Path("cut.wav");
    velmor_test::WriteFile(path, cut);
    PAVIFILE file;
    ASSERT_EQ(AVIFileOpenW(file, path, OF_WRITE | OF_SHARE_EXCLUSIVE), AVIERR_OK);
    PAVISTREAM stream;
    ASSERT_EQ(AVIFileGetStream(file, stream, streamtypeAUDIO, 0), AVIERR_OK);
    const auto other = Pcm(8000, 16, 1);
    EXPECT_EQ(AVIStreamSetFormat(stream, 0, other.data(), 18), AVIERR_BADFORMAT);
    AVIStreamRelease(stream);
    EXPECT_EQ(AVIFileRelease(file), AVIERR_OK);
    // The release rewrites nothing, so the claimed size of 100 stays and no pad byte is added.
    EXPECT_EQ(ReadFile(path), cut);
  }
  PAVIFILE file;
  // Without OF_CREATE, a missing file is not made.
  EXPECT_EQ(AVIFileOpenW(file, Path("missing.wav"), OF_WRITE | OF_SHARE_EXCLUSIVE), AVIERR_FILEOPEN);
  EXPECT_EQ(AVIFileOpenW(file, Path("no/such/folder.wav"), OF_CREATE | OF_WRITE), AVIERR_FILEOPEN);
}

TEST_F(AVIFileTest, AWritePastWhatA32BitRiffSizeDescribesIsRefusedAndTheFileStaysValid) {
  // A sparse existing file 8 bytes short of the limit.
  const std::string path = Path("big.wav");
  const auto fmt = Pcm(44100, 16, 2);
  const std::uint64_t header = 46;
  // This works out to 4294967248 bytes. The largest even data size a 32-bit RIFF size can hold
  // here is 0xFFFFFFFF - 38 - 1 = 4294967256, which is 8 more.
  const std::uint64_t data = 0xFFFFFFFFull - (header - 8) - 9;  // room for 8 bytes (sizes stay even)
  {
    PAVIFILE file;
    PAVISTREAM stream = CreateWave(file, path, fmt);
    AVIStreamRelease(stream);
    ASSERT_EQ(AVIFileRelease(file), AVIERR_OK);
    // resize_file grows the file sparsely, so no gigabytes are written. The RIFF and data sizes
    // are then patched by hand at 4 and 42.
    std::filesystem::resize_file(path, header + data);
    std::fstream patch(path, std::ios::binary | std::ios::in | std::ios::out);
    const std::uint32_t riff = static_cast<std::uint32_t>(header - 8 + data);
    const std::uint32_t size = static_cast<std::uint32_t>(data);
    patch.seekp(4).write(reinterpret_cast<const char*>(&riff), 4);
    patch.seekp(42).write(reinterpret_cast<const char*>(&size), 4);
  }
  PAVIFILE file;
  ASSERT_EQ(AVIFileOpenW(file, path, OF_WRITE), AVIERR_OK);
  PAVISTREAM stream;
  ASSERT_EQ(AVIFileGetStream(file, stream, streamtypeAUDIO, 0), AVIERR_OK);
  const std::int64_t end = AVIStreamLength(stream);
  // At 4 bytes a frame, the stream length is the data bytes over 4.
  EXPECT_EQ(end, static_cast<std::int64_t>(data / 4));
  // Twelve bytes at the end would go 4 past the limit.
  EXPECT_EQ(Write(stream, end, std::vector<std::uint8_t>(12, 1), 4), AVIERR_BADSIZE);
  EXPECT_EQ(Write(stream, std::int64_t{1} << 62, std::vector<std::uint8_t>(4, 1), 4), AVIERR_BADSIZE);  // wraps to 0
  EXPECT_EQ(Write(stream, end, std::vector<std::uint8_t>(8, 1), 4), AVIERR_OK);
  // Starting two frames past the end, 4 bytes would end at data + 12, again past the limit.
  EXPECT_EQ(Write(stream, end + 2, std::vector<std::uint8_t>(4, 1), 4), AVIERR_BADSIZE);
  AVIStreamRelease(stream);
  ASSERT_EQ(AVIFileRelease(file), AVIERR_OK);
  std::ifstream in(path, std::ios::binary);
  std::uint32_t riff = 0;
  std::uint32_t size = 0;
  in.seekg(4).read(reinterpret_cast<char*>(&riff), 4);
  in.seekg(42).read(reinterpret_cast<char*>(&size), 4);
  EXPECT_EQ(size, end * 4 + 8);
  EXPECT_EQ(size, 0xFFFFFFFFu - (header - 8) - 1);
  // The RIFF size includes a pad byte when the data size is odd; here it is even.
  EXPECT_EQ(std::uint64_t{riff}, header - 8 + size + (size & 1u));
  EXPECT_EQ(std::filesystem::file_size(path), header + size + (size & 1u));
}

TEST_F(AVIFileTest, AWriteTheDiskRefusesFailsAndSoDoesTheRelease) {
  const std::string path = Path("full.wav");
  PAVIFILE file;
  PAVISTREAM stream = CreateWave(file, path, Pcm(44100, 16, 2));
  // The file may not grow past 64 KiB, as on a full disk.
  struct rlimit saved {};
  ::getrlimit(RLIMIT_FSIZE, &saved);
  // With SIGXFSZ ignored, a write past the limit fails with an error instead of ending the
  // process.
  const auto old = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  small.rlim_cur = 64 * 1024;
  ::setrlimit(RLIMIT_FSIZE, &small);
  const std::vector<std::uint8_t> block(16 * 1024, 3);
  HRESULT result = AVIERR_OK;
  // Each block is 16 KiB, that is 4096 frames at align 4, so the writes are contiguous. Sixty-four
  // of them (1 MiB) pass the 64 KiB limit well before the loop ends.
  for (int i = 0; i < 64 && result == AVIERR_OK; ++i) result = Write(stream, i * 4096, block, 4);
  // A zero-length write, made only when every block was taken.
  if (result == AVIERR_OK) AVIStreamWrite(stream, 0, 0, nullptr, 0, 0, nullptr, nullptr);
  AVIStreamRelease(stream);
  // The release also reports the failure, and the limit and handler are restored before any check,
  // so nothing else the process writes is limited.
  const HRESULT release = AVIFileRelease(file);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, old);
  EXPECT_TRUE(result == AVIERR_FILEWRITE || release == AVIERR_FILEWRITE) << std::hex << result << " " << release;
  EXPECT_EQ(release, AVIERR_FILEWRITE);
}

// The system's reason for each refusal is the thread's last error: a file that cannot be made,
// a write the disk refuses and the calls that repeat it; a call that succeeds clears it.
TEST_F(AVIFileTest, EachRefusalAtTheDiskLeavesTheSystemsReason) {
  PAVIFILE missing;
  EXPECT_EQ(AVIFileOpenW(missing, Path("no/such/folder.wav"), OF_CREATE | OF_WRITE), AVIERR_FILEOPEN);
  // A folder that does not exist gives ENOENT.
  EXPECT_EQ(AVIFileLastError(), ENOENT);
  EXPECT_EQ(AVIFileOpenW(missing, Path("absent.wav"), OF_WRITE), AVIERR_FILEOPEN);
  EXPECT_EQ(AVIFileLastError(), ENOENT);

  // A 256 KiB tmpfs stands in for a small disk; where it cannot be mounted, the rest is skipped
  // with the reason.
  velmor_test::TTmpfs folder(Temp.Path() / "small", "256k");
  if (!folder.Mounted) GTEST_SKIP() << folder.Why;
  PAVIFILE file;
  PAVISTREAM stream = CreateWave(file, (folder.Folder / "full.wav").string(), Pcm(44100, 16, 2));
  // A successful create leaves the last error at zero.
  EXPECT_EQ(AVIFileLastError(), 0);
  ASSERT_TRUE(folder.Fill());
  const std::vector<std::uint8_t> block(16 * 1024, 3);
  HRESULT result = AVIERR_OK;
  // After Fill, the first block that needs a new page fails with ENOSPC.
  for (int i = 0; i < 64 && result == AVIERR_OK; ++i) result = Write(stream, i * 4096, block, 4);
  EXPECT_EQ(result, AVIERR_FILEWRITE);
  EXPECT_EQ(AVIFileLastError(), ENOSPC);
  // Repeated, later on another thread too, with the same reason.
  EXPECT_EQ(Write(stream, 0, block, 4), AVIERR_FILEWRITE);
  EXPECT_EQ(AVIFileLastError(), ENOSPC);
  AVIStreamRelease(stream);
  int atRelease = 0;
  HRESULT release = AVIERR_OK;
  // The release runs on a fresh thread. It reports ENOSPC there, so the reason is set again by the
  // release's own failing write, not carried over from this thread.
  std::thread([&] {
    release = AVIFileRelease(file);
    atRelease = AVIFileLastError();
  }).join();
  EXPECT_EQ(release, AVIERR_FILEWRITE);
  EXPECT_EQ(atRelease, ENOSPC);

  PAVIFILE good;
  EXPECT_EQ(AVIFileOpenW(good, Path("good.wav"), OF_CREATE | OF_WRITE), AVIERR_OK);
  // A successful open clears the last error back to zero.
  EXPECT_EQ(AVIFileLastError(), 0);
  AVIFileRelease(good);
}
