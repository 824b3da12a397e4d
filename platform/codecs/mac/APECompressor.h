// Writes an APE file (version 3990) from PCM handed over in pieces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/codecs/mac/APEFile.h"
#include "platform/codecs/mac/APEFrameEncoder.h"
#include "platform/codecs/mac/MACDll.h"

namespace velmor::mac {

class APECompressor {
 public:
  static constexpr uint32_t kBlocksPerFrame = 294912;

  // blocksPerFrame: every frame but the last holds this many blocks.
  explicit APECompressor(uint32_t blocksPerFrame = kBlocksPerFrame);
  ~APECompressor();
  APECompressor(const APECompressor&) = delete;
  APECompressor& operator=(const APECompressor&) = delete;

  // Each returns 0 or an error code of MACDll.h. maxAudioBytes < 0: total not known.
  // A failure ends the run: the unfinished file is removed, later calls of the run return the
  // same code (Finish once, which ends the run), and Start may begin another file.
  int Start(const std::string& path, const MAC_WAVEFORMATEX& format, int64_t maxAudioBytes, int level,
            const void* header, size_t headerBytes);
  uint8_t* LockBuffer(size_t& available);
  int UnlockBuffer(size_t bytesAdded);
  int Finish(const void* tail, size_t tailBytes);

  // The level the file is written at: an insane-level stereo file whose prediction would
  // decode differently on other decoders is written at extra high instead.
  int Level() const { return level_; }
  // The system's error number behind the failure that ended the run (0: none, or not the
  // system's).
  int SystemError() const { return systemError_; }

 private:
  int CodeFrame(const uint8_t* pcm, size_t blocks);
  int WriteFrame(const std::vector<uint8_t>& bytes, size_t blocks);
  int FallBackToExtraHigh();
  int ReserveSeekTable(uint64_t frames);
  int Complete(const void* tail, size_t tailBytes);
  int Fail(int code);
  void Abandon();

  uint32_t blocksPerFrame_;
  APEFile file_;
  std::string path_;
  int error_ = 0;  // the failure that ended the run, until Finish reports it
  int systemError_ = 0;
  bool started_ = false;
  bool unfinished_ = false;  // path_ holds a file of ours that is not complete
  int level_ = 0;
  int channels_ = 0;
  int bits_ = 0;
  uint32_t sampleRate_ = 0;
  size_t blockAlign_ = 0;
  int64_t maxAudioBytes_ = -1;
  uint64_t audioBytes_ = 0;  // accepted so far
  std::vector<uint8_t> header_;
  std::unique_ptr<APEFrameEncoder> encoder_;
  std::vector<uint8_t> buffer_;  // one frame of PCM
  size_t filled_ = 0;
  std::vector<uint8_t> frameBytes_;

  uint64_t reserved_ = 0;          // seek-table entries room is left for
  uint64_t dataStart_ = 0;         // where the first frame sits now
  uint64_t dataEnd_ = 0;           // end of the frames written so far
  std::vector<uint64_t> frameAt_;  // frame starts, relative to dataStart_
  uint64_t lastFrameBlocks_ = 0;

  // Insane-level stereo PCM kept until the summing question is settled, in the program's
  // temporary folder.
  APEFile spill_;
  uint64_t spillEnd_ = 0;
  std::vector<size_t> spilledBlocks_;
};

}  // namespace velmor::mac
