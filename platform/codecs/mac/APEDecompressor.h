#pragma once
// Decodes an APE file through FFmpeg's demuxer and decoder, reading it through a descriptor
// of our own; seeks land on the exact block by decoding from the start of its frame.

#include <cstdint>
#include <memory>
#include <vector>

struct AVFormatContext;
struct AVCodecContext;
struct AVPacket;
struct AVFrame;

namespace velmor::ffio {
class FdIO;
}

namespace velmor::mac {

class APEDecompressor {
 public:
  APEDecompressor();
  ~APEDecompressor();
  APEDecompressor(const APEDecompressor&) = delete;
  APEDecompressor& operator=(const APEDecompressor&) = delete;

  // 0, or the library's error code.
  int Open(const char* Path);
  // Up to Blocks blocks of WAV data into Out; Got receives the count (0 at the end).
  int GetData(uint8_t* Out, int Blocks, int& Got);
  int Seek(int64_t Block);
  int64_t Info(int Field) const;

 private:
  int Decode();  // fills FPending with the next decoded frame; 0, or an error code
  void Convert();

  std::unique_ptr<velmor::ffio::FdIO> FIo;
  struct Av;
  std::unique_ptr<Av> FAv;
  uint32_t FRate = 0, FBits = 0, FChannels = 0, FBlockAlign = 0;
  int64_t FTotalBlocks = 0;
  int64_t FFileBytes = 0;
  std::vector<uint8_t> FPending;  // decoded WAV bytes; those before FPendingAt are handed out
  std::size_t FPendingAt = 0;
  int64_t FTarget = 0;      // the block the last seek asked for
  int64_t FDecodedAt = -1;  // block after the last decoded one; -1 until a packet after a seek
  bool FDraining = false, FEnded = false;
  int FError = 0;  // a failure ends the data for good
  int64_t FCurrentBitrate = 0;
};

}  // namespace velmor::mac
