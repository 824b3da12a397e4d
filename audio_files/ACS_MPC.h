#pragma once
// Musepack files: TMPCIn decodes them with libmpcdec and hands out integer PCM of a chosen
// width, TMPCOut encodes its input with the Musepack encoder library.

#include <cstdint>
#include <memory>
#include <vector>

#include "audio_files/ACS_Classes.h"
#include "audio_files/MPCDecLib.h"
#include "audio_files/MppEncLib.h"

class TMPCIn : public TAuTaggedFileIn {
 public:
  TMPCIn();
  ~TMPCIn() override;

  uint32_t OutBitsPerSample() const { return FBPS; }
  // Ignored while the file is open: up to 8 gives 8, then the next multiple of 8, at most 32.
  void SetOutBitsPerSample(uint32_t Value);
  // These open the file.
  double AverageBitrate();
  const TAPEv2Tags& APEv2Tags();

  // One decoded sample at a width of 8, 16, 24 or 32 bits, little-endian (8 bits unsigned).
  static void ConvertSample(float X, unsigned Bits, uint8_t* Out);

 protected:
  void OpenFile() override;
  void CloseFile() override;
  void GetDataInternal(uint8_t*& Buffer, uint32_t& Bytes) override;
  bool SeekInternal(int64_t& SampleNum) override;

 private:
  std::unique_ptr<TMPCDecoder> FDecoder;
  std::vector<uint8_t> FBuffer;
  std::vector<uint8_t> FBufferRest;
  std::vector<float> FFloats;
};

class TMPCOut : public TAuTaggedFileOut {
 public:
  TMPCOut() = default;
  ~TMPCOut() override;

  float Quality() const { return FQuality; }
  void SetQuality(float Value) { FQuality = Value; }

 protected:
  bool DoOutput(bool Abort) override;
  void Done() override;
  void Prepare() override;

 private:
  static void cb_nothing(void* Client);
  static size_t cb_input_read(void* Buffer, size_t Size, size_t Count, void* Client);
  static int cb_input_eof(void* Client);
  static size_t cb_output_read(void* Buffer, size_t Size, size_t Count, void* Client);
  static size_t cb_output_write(const void* Buffer, size_t Size, size_t Count, void* Client);
  static int64_t cb_output_seek(int64_t Offset, int Origin, void* Client);
  // The encoder's error, with the system's reason when a write of its stream fell short.
  std::string EncoderFailure() const;

  bool EndOfInput = false;
  bool FFinished = false;  // the encoder handed out its whole stream
  std::unique_ptr<TMppEncLib> FLib;
  mppenc_state* encoder = nullptr;
  float FQuality = 5.0f;
};
