/*
 * Writes an APE file as PCM arrives. Start checks the format, opens the target and leaves room
 * before the first frame for a seek table sized from the expected audio. The caller fills a buffer
 * of one frame through LockBuffer and UnlockBuffer, and each full buffer is coded and written at
 * once. For stereo at the insane level the PCM is also spilled, so that all of it can be coded
 * again at extra high. Finish codes the partial remainder, moves the frames to follow a table of
 * their exact count and writes the head at offset 0. Failures go through Fail, which deletes the
 * unfinished file.
 */
#include "platform/codecs/mac/APECompressor.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

#include "platform/shell/ShellFolders.h"

namespace velmor::mac {
namespace {

// 52 and 24 are the byte counts of the descriptor and header fields Complete writes, in that
// order.
constexpr uint32_t kDescriptorBytes = 52;
constexpr uint32_t kHeaderBytes = 24;
constexpr uint16_t kVersion = 3990;
constexpr uint16_t kFlagCreateWavHeader = 32;
constexpr uint64_t kInitialSeekEntries = 1024;  // about two hours at 44.1 kHz

void Put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

// Little-endian, low half first; only the low 32 bits of v are written, so a 64-bit value must be
// split by the caller.
void Put32(std::vector<uint8_t>& out, uint64_t v) {
  Put16(out, static_cast<uint32_t>(v & 0xFFFF));
  Put16(out, static_cast<uint32_t>((v >> 16) & 0xFFFF));
}

// With 1024 entries and no header, the first frame starts at 52 + 24 + 4096 = 4172.
uint64_t FirstFrameAt(uint64_t seekEntries, size_t headerBytes) {
  return kDescriptorBytes + kHeaderBytes + 4 * seekEntries + headerBytes;
}

}  // namespace

APECompressor::APECompressor(uint32_t blocksPerFrame) : blocksPerFrame_(blocksPerFrame) {}

APECompressor::~APECompressor() { Abandon(); }

// The code stays in error_: LockBuffer then gives no room, and UnlockBuffer returns the code until
// Finish reports it once.
int APECompressor::Fail(int code) {
  error_ = code;
  // An I/O failure of this run: the target's, else the spilled PCM's.
  const bool io = code == ERROR_IO_WRITE || code == ERROR_IO_READ;
  systemError_ = !io ? 0 : file_.Error() ? file_.Error() : spill_.Error();
  Abandon();
  return code;
}

void APECompressor::Abandon() {
  started_ = false;
  spill_.Close();
  file_.Close();
  // unfinished_ is set only after Start has opened the target, and it is cleared once Complete
  // succeeds, so a finished file, or one that was never opened, is left in place.
  if (unfinished_) ::unlink(path_.c_str());
  unfinished_ = false;
}

int APECompressor::Start(const std::string& path, const MAC_WAVEFORMATEX& format, int64_t maxAudioBytes, int level,
                         const void* header, size_t headerBytes) {
  if (started_) return ERROR_INVALID_FUNCTION_PARAMETER;
  if (format.wFormatTag != MAC_WAVE_FORMAT_PCM) return ERROR_UNSUPPORTED_FILE_TYPE;
  if (format.wBitsPerSample != 8 && format.wBitsPerSample != 16 && format.wBitsPerSample != 24)
    return ERROR_INPUT_FILE_UNSUPPORTED_BIT_DEPTH;
  if (format.nChannels != 1 && format.nChannels != 2) return ERROR_INPUT_FILE_UNSUPPORTED_CHANNEL_COUNT;
  // Decoders read the rate as a signed 32-bit number.
  if (format.nSamplesPerSec == 0 || format.nSamplesPerSec > INT32_MAX) return ERROR_INPUT_FILE_UNSUPPORTED_SAMPLE_RATE;
  if (level < 1000 || level > 5000 || level % 1000 != 0) return ERROR_BAD_PARAMETER;
  if (maxAudioBytes == 0) return ERROR_INPUT_FILE_TOO_SMALL;  // nothing that could be stored
  if (headerBytes > 0 && !header) return ERROR_INVALID_FUNCTION_PARAMETER;
  error_ = 0;
  systemError_ = 0;

  // Only stereo at the insane level keeps the PCM, since only there can FallBackToExtraHigh need
  // it.
  if (level == 5000 && format.nChannels == 2) {
    const std::string folder = ShellTempFolder();
    if (folder.empty() || !spill_.OpenTemporary(folder)) return ERROR_IO_WRITE;
  }
  if (!file_.Open(path, O_RDWR | O_CREAT | O_TRUNC)) {
    systemError_ = file_.Error();
    spill_.Close();
    return ERROR_INVALID_OUTPUT_FILE;
  }
  path_ = path;
  unfinished_ = true;

  channels_ = format.nChannels;
  bits_ = format.wBitsPerSample;
  sampleRate_ = format.nSamplesPerSec;
  blockAlign_ = static_cast<size_t>(channels_) * (bits_ / 8);
  level_ = level;
  maxAudioBytes_ = maxAudioBytes < 0 ? -1 : maxAudioBytes;
  const auto* h = static_cast<const uint8_t*>(header);
  header_.assign(h, h + headerBytes);

  const uint64_t frameBytes = uint64_t{blocksPerFrame_} * blockAlign_;
  // A known cap gives one entry per frame it could fill, rounded up: 1,000,000 bytes of 16-bit
  // stereo at 73728 blocks per frame (294912 bytes) gives 4.
  reserved_ = maxAudioBytes_ < 0
                  ? kInitialSeekEntries
                  : std::max<uint64_t>(1, (static_cast<uint64_t>(maxAudioBytes_) + frameBytes - 1) / frameBytes);
  dataStart_ = dataEnd_ = FirstFrameAt(reserved_, header_.size());
  frameAt_.clear();
  spillEnd_ = 0;
  spilledBlocks_.clear();
  audioBytes_ = 0;
  filled_ = 0;
  buffer_.assign(frameBytes, 0);
  encoder_ = std::make_unique<APEFrameEncoder>(level_, channels_, bits_);
  started_ = true;
  return 0;
}

uint8_t* APECompressor::LockBuffer(size_t& available) {
  available = 0;
  if (!started_ || error_) return nullptr;
  available = buffer_.size() - filled_;
  return buffer_.data() + filled_;
}

int APECompressor::UnlockBuffer(size_t bytesAdded) {
  if (error_) return error_;
  if (!started_) return ERROR_INVALID_FUNCTION_PARAMETER;
  if (bytesAdded > buffer_.size() - filled_) return ERROR_INVALID_FUNCTION_PARAMETER;
  // Keeping to the cap keeps the frame count within the entries Start reserved.
  if (maxAudioBytes_ >= 0 && audioBytes_ + bytesAdded > static_cast<uint64_t>(maxAudioBytes_))
    return ERROR_APE_COMPRESS_TOO_MUCH_DATA;
  filled_ += bytesAdded;
  audioBytes_ += bytesAdded;
  if (filled_ == buffer_.size()) {
    filled_ = 0;
    return CodeFrame(buffer_.data(), blocksPerFrame_);
  }
  return 0;
}

int APECompressor::CodeFrame(const uint8_t* pcm, size_t blocks) {
  const size_t bytes = blocks * blockAlign_;
  if (spill_.IsOpen()) {
    if (!spill_.WriteAt(pcm, bytes, spillEnd_)) return Fail(ERROR_IO_WRITE);
    spillEnd_ += bytes;
    spilledBlocks_.push_back(blocks);
  }
  frameBytes_.clear();
  const bool differ = encoder_->Encode(pcm, blocks, frameBytes_);
  // The frame just spilled is coded again with the others, and its insane coding in frameBytes_ is
  // dropped.
  if (spill_.IsOpen() && differ) return FallBackToExtraHigh();
  return WriteFrame(frameBytes_, blocks);
}

int APECompressor::FallBackToExtraHigh() {
  // Decoders disagree on this file at the insane level, but all read extra high alike:
  // code everything so far again from the kept PCM.
  level_ = 4000;
  encoder_ = std::make_unique<APEFrameEncoder>(level_, channels_, bits_);
  // Frames are rewritten from the first frame's position over those already written, each frame's
  // length taken from spilledBlocks_ in the order it was kept.
  dataEnd_ = dataStart_;
  frameAt_.clear();
  std::vector<uint8_t> pcm;
  uint64_t at = 0;
  for (size_t blocks : spilledBlocks_) {
    pcm.resize(blocks * blockAlign_);
    if (!spill_.ReadAt(pcm.data(), pcm.size(), at)) return Fail(ERROR_IO_READ);
    at += pcm.size();
    frameBytes_.clear();
    encoder_->Encode(pcm.data(), blocks, frameBytes_);
    if (int rc = WriteFrame(frameBytes_, blocks)) return rc;
  }
  // With the spill closed, CodeFrame neither spills nor falls back again.
  spill_.Close();
  spilledBlocks_.clear();
  return 0;
}

int APECompressor::ReserveSeekTable(uint64_t entries) {
  const uint64_t start = FirstFrameAt(entries, header_.size());
  // The frames written so far shift later by the table's growth: going from 1024 to 2048 entries
  // moves them 4096 bytes.
  if (!file_.Move(dataStart_, start, dataEnd_ - dataStart_)) return Fail(ERROR_IO_WRITE);
  dataEnd_ = start + (dataEnd_ - dataStart_);
  dataStart_ = start;
  reserved_ = entries;
  return 0;
}

int APECompressor::WriteFrame(const std::vector<uint8_t>& bytes, size_t blocks) {
  if (frameAt_.size() == reserved_)
    if (int rc = ReserveSeekTable(2 * reserved_)) return rc;
  // Seek-table entries are 32-bit; the final table is never larger than the room left now.
  if (dataEnd_ > UINT32_MAX) return Fail(ERROR_INPUT_FILE_TOO_LARGE);
  if (!file_.WriteAt(bytes.data(), bytes.size(), dataEnd_)) return Fail(ERROR_IO_WRITE);
  // Offsets are relative to the first frame, so they stay right when ReserveSeekTable or Complete
  // moves the frames.
  frameAt_.push_back(dataEnd_ - dataStart_);
  dataEnd_ += bytes.size();
  lastFrameBlocks_ = blocks;
  return 0;
}

int APECompressor::Finish(const void* tail, size_t tailBytes) {
  if (error_) {
    const int code = error_;
    error_ = 0;
    return code;
  }
  if (!started_) return ERROR_INVALID_FUNCTION_PARAMETER;
  if (tailBytes > 0 && !tail) return ERROR_INVALID_FUNCTION_PARAMETER;
  const int rc = Complete(tail, tailBytes);
  error_ = 0;  // reported here
  return rc;
}

int APECompressor::Complete(const void* tail, size_t tailBytes) {
  // Bytes short of a whole block at the very end cannot be stored and are dropped.
  if (filled_ >= blockAlign_) {
    // 10 bytes of 16-bit stereo make 2 blocks, and the last 2 bytes are dropped.
    const size_t blocks = filled_ / blockAlign_;
    filled_ = 0;
    if (int rc = CodeFrame(buffer_.data(), blocks)) return rc;
  }
  spill_.Close();
  // A file without frames is refused by every decoder: leave none behind.
  if (frameAt_.empty()) return Fail(ERROR_INPUT_FILE_TOO_SMALL);

  const uint64_t frames = frameAt_.size();
  const uint64_t audioData = dataEnd_ - dataStart_;
  // The table holds exactly the frames written, never more than were reserved, so the frames move
  // back toward the head and the tail follows them.
  const uint64_t start = FirstFrameAt(frames, header_.size());
  if (!file_.Move(dataStart_, start, audioData) ||
      (tailBytes > 0 && !file_.WriteAt(tail, tailBytes, start + audioData)))
    return Fail(ERROR_IO_WRITE);

  std::vector<uint8_t> head;
  head.reserve(start);
  for (char c : {'M', 'A', 'C', ' '}) head.push_back(static_cast<uint8_t>(c));
  Put16(head, kVersion);
  Put16(head, 0);
  Put32(head, kDescriptorBytes);
  Put32(head, kHeaderBytes);
  Put32(head, 4 * frames);
  Put32(head, header_.size());
  Put32(head, audioData & 0xFFFFFFFF);
  Put32(head, audioData >> 32);
  Put32(head, tailBytes);
  head.resize(head.size() + 16, 0);  // MD5: not computed
  Put16(head, static_cast<uint32_t>(level_));
  Put16(head, header_.empty() ? kFlagCreateWavHeader : 0);
  Put32(head, blocksPerFrame_);
  Put32(head, lastFrameBlocks_);
  Put32(head, frames);
  Put16(head, static_cast<uint32_t>(bits_));
  Put16(head, static_cast<uint32_t>(channels_));
  Put32(head, sampleRate_);
  for (uint64_t at : frameAt_) Put32(head, start + at);
  head.insert(head.end(), header_.begin(), header_.end());

  // Truncate cuts what the larger reserved layout left beyond the tail.
  if (!file_.WriteAt(head.data(), head.size(), 0) || !file_.Truncate(start + audioData + tailBytes) || !file_.Close())
    return Fail(ERROR_IO_WRITE);
  unfinished_ = false;
  started_ = false;
  return 0;
}

}  // namespace velmor::mac
