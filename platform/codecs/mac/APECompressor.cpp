#include "platform/codecs/mac/APECompressor.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

namespace velmor::mac {
namespace {

constexpr uint32_t kDescriptorBytes = 52;
constexpr uint32_t kHeaderBytes = 24;
constexpr uint16_t kVersion = 3990;
constexpr uint16_t kFlagCreateWavHeader = 32;
constexpr uint64_t kInitialSeekEntries = 1024;  // about two hours at 44.1 kHz

void Put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

void Put32(std::vector<uint8_t>& out, uint64_t v) {
  Put16(out, static_cast<uint32_t>(v & 0xFFFF));
  Put16(out, static_cast<uint32_t>((v >> 16) & 0xFFFF));
}

uint64_t FirstFrameAt(uint64_t seekEntries, size_t headerBytes) {
  return kDescriptorBytes + kHeaderBytes + 4 * seekEntries + headerBytes;
}

}  // namespace

APECompressor::APECompressor(uint32_t blocksPerFrame) : blocksPerFrame_(blocksPerFrame) {}

APECompressor::~APECompressor() = default;

int APECompressor::Fail(int code) {
  error_ = code;
  return code;
}

int APECompressor::Start(const std::string& path, const MAC_WAVEFORMATEX& format,
                         int64_t maxAudioBytes, int level, const void* header,
                         size_t headerBytes) {
  if (started_ || file_.IsOpen()) return ERROR_INVALID_FUNCTION_PARAMETER;
  if (format.wFormatTag != MAC_WAVE_FORMAT_PCM) return ERROR_UNSUPPORTED_FILE_TYPE;
  if (format.wBitsPerSample != 8 && format.wBitsPerSample != 16 && format.wBitsPerSample != 24)
    return ERROR_INPUT_FILE_UNSUPPORTED_BIT_DEPTH;
  if (format.nChannels != 1 && format.nChannels != 2)
    return ERROR_INPUT_FILE_UNSUPPORTED_CHANNEL_COUNT;
  if (format.nSamplesPerSec == 0) return ERROR_INPUT_FILE_UNSUPPORTED_SAMPLE_RATE;
  if (level < 1000 || level > 5000 || level % 1000 != 0) return ERROR_BAD_PARAMETER;
  if (maxAudioBytes == 0) return ERROR_INPUT_FILE_TOO_SMALL;  // nothing that could be stored
  if (headerBytes > 0 && !header) return ERROR_INVALID_FUNCTION_PARAMETER;

  channels_ = format.nChannels;
  bits_ = format.wBitsPerSample;
  sampleRate_ = format.nSamplesPerSec;
  blockAlign_ = static_cast<size_t>(channels_) * (bits_ / 8);
  level_ = level;
  maxAudioBytes_ = maxAudioBytes < 0 ? -1 : maxAudioBytes;
  const auto* h = static_cast<const uint8_t*>(header);
  header_.assign(h, h + headerBytes);

  const uint64_t frameBytes = uint64_t{blocksPerFrame_} * blockAlign_;
  reserved_ = maxAudioBytes_ < 0
                  ? kInitialSeekEntries
                  : std::max<uint64_t>(1, (static_cast<uint64_t>(maxAudioBytes_) + frameBytes - 1) /
                                              frameBytes);
  dataStart_ = dataEnd_ = FirstFrameAt(reserved_, header_.size());
  frameAt_.clear();
  spilledBlocks_.clear();
  audioBytes_ = 0;
  filled_ = 0;
  buffer_.assign(frameBytes, 0);
  encoder_ = std::make_unique<APEFrameEncoder>(level_, channels_, bits_);
  if (level_ == 5000 && channels_ == 2) {
    spill_.reset(std::tmpfile());
    if (!spill_) return ERROR_IO_WRITE;
  }

  if (!file_.Open(path, O_RDWR | O_CREAT | O_TRUNC)) return ERROR_INVALID_OUTPUT_FILE;
  path_ = path;
  error_ = 0;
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
  if (!started_) return ERROR_INVALID_FUNCTION_PARAMETER;
  if (error_) return error_;
  if (bytesAdded > buffer_.size() - filled_) return ERROR_INVALID_FUNCTION_PARAMETER;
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
  if (spill_) {
    if (std::fwrite(pcm, blockAlign_, blocks, spill_.get()) != blocks) return Fail(ERROR_IO_WRITE);
    spilledBlocks_.push_back(blocks);
  }
  frameBytes_.clear();
  const bool differ = encoder_->Encode(pcm, blocks, frameBytes_);
  if (spill_ && differ) return FallBackToExtraHigh();
  return WriteFrame(frameBytes_, blocks);
}

int APECompressor::FallBackToExtraHigh() {
  // Decoders disagree on this file at the insane level, but all read extra high alike:
  // code everything so far again from the kept PCM.
  level_ = 4000;
  encoder_ = std::make_unique<APEFrameEncoder>(level_, channels_, bits_);
  auto spill = std::move(spill_);
  std::rewind(spill.get());
  dataEnd_ = dataStart_;
  frameAt_.clear();
  std::vector<uint8_t> pcm;
  for (size_t blocks : spilledBlocks_) {
    pcm.resize(blocks * blockAlign_);
    if (std::fread(pcm.data(), blockAlign_, blocks, spill.get()) != blocks)
      return Fail(ERROR_IO_READ);
    frameBytes_.clear();
    encoder_->Encode(pcm.data(), blocks, frameBytes_);
    if (int rc = WriteFrame(frameBytes_, blocks)) return rc;
  }
  spilledBlocks_.clear();
  return 0;
}

int APECompressor::ReserveSeekTable(uint64_t entries) {
  const uint64_t start = FirstFrameAt(entries, header_.size());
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
  frameAt_.push_back(dataEnd_ - dataStart_);
  dataEnd_ += bytes.size();
  lastFrameBlocks_ = blocks;
  return 0;
}

int APECompressor::Finish(const void* tail, size_t tailBytes) {
  if (!started_) return ERROR_INVALID_FUNCTION_PARAMETER;
  if (tailBytes > 0 && !tail) return ERROR_INVALID_FUNCTION_PARAMETER;
  if (error_) return error_;
  started_ = false;
  // Bytes short of a whole block at the very end cannot be stored and are dropped.
  if (filled_ >= blockAlign_) {
    const size_t blocks = filled_ / blockAlign_;
    filled_ = 0;
    if (int rc = CodeFrame(buffer_.data(), blocks)) return rc;
  }
  spill_.reset();
  if (frameAt_.empty()) {
    // A file without frames is refused by every decoder: leave none behind.
    file_.Close();
    ::unlink(path_.c_str());
    return Fail(ERROR_INPUT_FILE_TOO_SMALL);
  }

  const uint64_t frames = frameAt_.size();
  const uint64_t audioData = dataEnd_ - dataStart_;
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

  const bool ok = file_.WriteAt(head.data(), head.size(), 0) &&
                  file_.Truncate(start + audioData + tailBytes);
  const bool closed = file_.Close();
  return ok && closed ? 0 : Fail(ERROR_IO_WRITE);
}

}  // namespace velmor::mac
