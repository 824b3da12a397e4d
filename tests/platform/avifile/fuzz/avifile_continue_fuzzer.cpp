// Any bytes as an existing recording the WAV recorder continues: open for writing, take the
// stream, set its own format again (or not, as the last byte says), write two blocks where the
// recorder would (at the end, at the start, or past the end), and release. A refused file is
// left as it was; a continued one is a WAVE file with the same format whose data is the old
// data with the blocks written over and after it. The seeds are the reference tools' files and
// our writer's.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/avifile/AVIFile.h"
#include "platform/riff/RiffReader.h"
#include "platform/riff/RiffWriter.h"
#include "tests/audio_files/fuzz/tags_fuzz_util.h"
#include "tests/support/test_files.h"

using namespace avifile;

namespace {

std::vector<std::uint8_t> Contents(int AFd) {
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(::lseek(AFd, 0, SEEK_END)));
  if (!bytes.empty() && ::pread(AFd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()))
    tags_fuzz::Fail();
  return bytes;
}

void Check(bool ACondition) {
  if (!ACondition) tags_fuzz::Fail();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::vector<std::vector<std::uint8_t>> seeds;
  const std::string temp = "/tmp/velmor-avifile-seed-" + std::to_string(getpid()) + ".wav";
  for (const riff::WaveFormat& format : {riff::PcmFormat(8000, 16, 2), riff::PcmFormat(8000, 8, 1),
                                         riff::PcmFormat(8000, 24, 6), riff::PcmFormat(8000, 32, 1, 20)}) {
    riff::WaveWriter writer;
    const std::vector<std::uint8_t> data(std::size_t(format.blockAlign) * 33 + 1, 0x41);  // a partial frame
    if (writer.Create(temp, format) && writer.Append(data.data(), data.size()) && writer.Close())
      seeds.push_back(velmor_test::ReadFile(temp));
  }
  ::unlink(temp.c_str());
  tags_fuzz::WriteSeeds(seeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  tags_fuzz::TMemFile file(AData, ASize);
  const std::string path = "/proc/self/fd/" + std::to_string(file.get());
  const std::vector<std::uint8_t> before(AData, AData + ASize);
  const std::uint8_t mode = ASize > 0 ? AData[ASize - 1] : 0;
  PAVIFILE avi;
  if (AVIFileOpenW(avi, path, OF_WRITE | OF_SHARE_EXCLUSIVE) != AVIERR_OK) {
    Check(Contents(file.get()) == before);
    return 0;
  }
  // What was opened is a WAVE file whose data comes last and whose frames have a size.
  riff::WaveLayout layout;
  try {
    layout = riff::ReadWave(std::span<const std::uint8_t>(before));
  } catch (const riff::RiffError&) {
    tags_fuzz::Fail();
  }
  const std::uint32_t align = layout.formatRecord[12] | (layout.formatRecord[13] << 8);
  Check(align > 0);
  PAVISTREAM stream;
  Check(AVIFileGetStream(avi, stream, streamtypeAUDIO, 0) == AVIERR_OK);
  if ((mode & 1) == 0) {
    Check(AVIStreamSetFormat(stream, 0, layout.formatRecord.data(), static_cast<LONG>(layout.formatRecord.size())) ==
          AVIERR_OK);
  }
  const std::int64_t length = AVIStreamLength(stream);
  Check(length == static_cast<std::int64_t>(layout.dataLength / align));
  std::int64_t start = length;
  if (mode & 2) start = 0;
  if (mode & 4) start = length + (mode >> 5);
  const std::uint32_t frames = 1 + ((mode >> 3) & 3);
  std::vector<std::uint8_t> expected(before.begin() + static_cast<std::ptrdiff_t>(layout.dataOffset),
                                     before.begin() + static_cast<std::ptrdiff_t>(layout.dataOffset + layout.dataLength));
  const std::uint8_t silence = layout.format.bitsPerSample == 8 ? 0x80 : 0;
  for (std::uint8_t block = 1; block <= 2; ++block) {
    const std::vector<std::uint8_t> data(std::size_t(frames) * align, block);
    const HRESULT written = AVIStreamWrite(stream, start, frames, data.data(), static_cast<LONG>(data.size()),
                                           AVIIF_KEYFRAME, nullptr, nullptr);
    if (written == AVIERR_BADSIZE) break;  // past what a RIFF size can describe
    Check(written == AVIERR_OK);
    const std::size_t at = static_cast<std::size_t>(start) * align;
    if (expected.size() < at) expected.resize(at, silence);
    if (expected.size() < at + data.size()) expected.resize(at + data.size());
    std::copy(data.begin(), data.end(), expected.begin() + static_cast<std::ptrdiff_t>(at));
    start += frames;
  }
  AVIStreamRelease(stream);
  Check(AVIFileRelease(avi) == AVIERR_OK);
  const std::vector<std::uint8_t> after = Contents(file.get());
  riff::WaveLayout now;
  try {
    now = riff::ReadWave(std::span<const std::uint8_t>(after));
  } catch (const riff::RiffError&) {
    tags_fuzz::Fail();
  }
  Check(now.formatRecord == layout.formatRecord);
  Check(now.dataOffset == layout.dataOffset);
  Check(std::equal(expected.begin(), expected.end(), after.begin() + static_cast<std::ptrdiff_t>(now.dataOffset),
                   after.begin() + static_cast<std::ptrdiff_t>(now.dataOffset + now.dataLength)));
  return 0;
}
