#pragma once
// The runtime's writer: FFmpeg's wmav2 encoder and ASF muxer into a file of our own, and the
// codec information (the constant-bitrate formats that encoder opens with, found by trial).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/codecs/wmvcore/WMVCore.h"

namespace velmor::wmvcore {

struct CodecFormat {
  lwma_format Format;  // the PCM it encodes
  uint32_t Bitrate;    // bit/s
  bool VBR;
  bool Lossless;
  std::string Description;
};

struct Codec {
  std::string Name;
  bool AcceptsVBR;  // takes the "_VBRENABLED" enumeration setting
  std::vector<CodecFormat> Formats;
};

// The audio codecs, listed once per process.
const std::vector<Codec>& Codecs();

class Writer {
 public:
  Writer(wma_writer& Record);
  ~Writer();
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  bool Create(const char* FileName);
  bool SetConfig(const CodecFormat& Format, const lwma_format& Input);
  void SetText(const char* Key, const char* Text);
  int32_t Begin();
  int32_t Write(const uint8_t* Data, uint32_t Length);
  // Encodes what is left (padded to a whole frame) and completes the file.
  void End();

 private:
  struct Av;
  int32_t EncodeFrame(bool Flush);
  int32_t Drain();
  void CheckSink();

  wma_writer& FRecord;
  std::unique_ptr<Av> FAv;
  int FFile = -1;
  bool FBegun = false, FEnded = false, FSinkFailed = false;
  lwma_format FInput{};
  int FFrameSize = 0;
  std::vector<float> FPending;  // interleaved samples not yet encoded
  int64_t FPts = 0;
};

}  // namespace velmor::wmvcore
