#pragma once
// The Musepack decoding binding: the entry points of "libmpdec.dll" (libmpcdec.so.6 here),
// looked up at first use under LoadLibCS, and a decoder on one of our streams that offers the
// calls the reader makes (stream information, decoding into floats, seeking to a frame).

#include <mpc/mpcdec.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "audio_files/ACS_Stream.h"

#define VELMOR_MPCDEC_FUNCTIONS(X) \
  X(mpc_demux_init)                \
  X(mpc_demux_exit)                \
  X(mpc_demux_get_info)            \
  X(mpc_demux_decode)              \
  X(mpc_demux_seek_sample)         \
  X(mpc_streaminfo_get_length_samples)

struct TMPCDecLib {
#define VELMOR_MPCDEC_MEMBER(name) decltype(&::name) name = nullptr;
  VELMOR_MPCDEC_FUNCTIONS(VELMOR_MPCDEC_MEMBER)
#undef VELMOR_MPCDEC_MEMBER
};

// What the binding raises, with its own texts.
class EMPCDecException : public std::runtime_error {
 public:
  explicit EMPCDecException(const std::string& Message) : std::runtime_error(Message) {}
};

// Loads the library once; raises EAuException "libmpcdec.so.6 library could not be loaded."
// when it cannot, EMPCDecException when it lacks an entry point.
void LoadMPCDecLib();
// The bound library; EMPCDecException "MPC decoding library "..." not loaded!" before a load.
const TMPCDecLib& MPCDecLib();

// Floats the decoder hands out per call: one frame of the largest kind, two channels.
constexpr unsigned MPCDecodeBufferFloats = MPC_DECODER_BUFFER_LENGTH;

class TMPCDecoder {
 public:
  // Reads the stream information and sets the decoder up on Stream, which stays the caller's.
  // Raises EMPCDecException "Unable to read stream info!" or "Unable to initialize MPC decoder!".
  explicit TMPCDecoder(TAuStream* Stream);
  ~TMPCDecoder();
  TMPCDecoder(const TMPCDecoder&) = delete;
  TMPCDecoder& operator=(const TMPCDecoder&) = delete;

  uint32_t SampleRate() const { return FInfo.sample_freq; }
  uint32_t Channels() const { return FInfo.channels; }
  double AverageBitrate() const { return FInfo.average_bitrate; }
  // Frames in the stream; negative when the stream does not say.
  int64_t LengthSamples();
  // Decodes the next frames into Buffer (MPCDecodeBufferFloats floats, interleaved): their
  // count, 0 at the end of the stream, -1 when it cannot be decoded further.
  int Decode(float* Buffer);
  // 1 when the next frame decoded is Sample.
  int SeekSample(uint64_t Sample);

 private:
  static mpc_int32_t Read(mpc_reader* Reader, void* Ptr, mpc_int32_t Size);
  static mpc_bool_t Seek(mpc_reader* Reader, mpc_int32_t Offset);
  static mpc_int32_t Tell(mpc_reader* Reader);
  static mpc_int32_t GetSize(mpc_reader* Reader);
  static mpc_bool_t CanSeek(mpc_reader* Reader);

  const TMPCDecLib& FLib;
  TAuStream* FStream;
  mpc_reader FReader{};
  mpc_demux* FDemux = nullptr;
  mpc_streaminfo FInfo{};
  std::vector<MPC_SAMPLE_FORMAT> FFrame;
};
