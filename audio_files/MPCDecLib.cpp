/*
 * Binds the Musepack decoder entry points and wraps them in TMPCDecoder, which feeds the library
 * from a TAuStream through static reader callbacks. LoadMPCDecLib must run before MPCDecLib is
 * called or any decoder is built, because MPCDecLib refuses an unloaded library. The decoder reads
 * the stream information once, in its constructor, and then hands out frames of float samples
 * through Decode.
 */
#include "audio_files/MPCDecLib.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <type_traits>

#include "audio_files/ACS_Exception.h"
#include "audio_files/ACS_Library.h"

// Decode copies the library's samples as raw floats, which is only correct for a float sample
// format.
static_assert(std::is_same_v<MPC_SAMPLE_FORMAT, float>, "the reader converts floating-point samples");

namespace {

// Shared by LoadMPCDecLib and MPCDecLib, so a load made through one is seen by the other.
TAuLibrary& Library() {
  static TAuLibrary L("libmpdec.dll");
  return L;
}

TMPCDecLib& Functions() {
  static TMPCDecLib F;
  return F;
}

}  // namespace

// A library file that opens but lacks an entry point is not the one this binding needs: that
// is said with the function's name.
void LoadMPCDecLib() {
  std::string Missing;
  try {
    Library().Load([&Missing](TAuLibrary& L) {
      // Cleared on each run, so only this attempt's failure is reported.
      Missing.clear();
// Every entry point is still bound, but only the first missing name is kept.
#define VELMOR_MPCDEC_BIND(name) \
  if (!L.Bind(Functions().name, #name) && Missing.empty()) Missing = #name;
      VELMOR_MPCDEC_FUNCTIONS(VELMOR_MPCDEC_BIND)
#undef VELMOR_MPCDEC_BIND
      return Missing.empty();
    });
  } catch (const EAuException&) {
    // A failure caused by a missing entry point is reported with that name; any other load failure
    // passes on unchanged.
    if (!Missing.empty()) throw EMPCDecException("Function \"" + Missing + "\" not found in MPC decoding library!");
    throw;
  }
}

const TMPCDecLib& MPCDecLib() {
  if (!Library().Loaded())
    throw EMPCDecException("MPC decoding library \"" + velmor::dynlib::LibraryFileName("libmpdec.dll") +
                           "\" not loaded!");
  return Functions();
}

namespace {

TAuStream* StreamOf(mpc_reader* Reader) { return static_cast<TAuStream*>(Reader->data); }

}  // namespace

mpc_int32_t TMPCDecoder::Read(mpc_reader* Reader, void* Ptr, mpc_int32_t Size) {
  if (Size <= 0) return 0;
  const int64_t N = StreamOf(Reader)->Read(Ptr, Size);
  // A failed stream read reports 0 bytes to the library.
  return N < 0 ? 0 : static_cast<mpc_int32_t>(N);
}

// Success only when the stream lands where it was asked to.
mpc_bool_t TMPCDecoder::Seek(mpc_reader* Reader, mpc_int32_t Offset) {
  if (Offset < 0) return 0;
  return StreamOf(Reader)->Seek(Offset, TSeekOrigin::soBeginning) == Offset ? 1 : 0;
}

mpc_int32_t TMPCDecoder::Tell(mpc_reader* Reader) {
  const int64_t At = StreamOf(Reader)->GetPosition();
  // Positions that do not fit the library's 32-bit type are reported as -1.
  return At < 0 || At > std::numeric_limits<mpc_int32_t>::max() ? -1 : static_cast<mpc_int32_t>(At);
}

mpc_int32_t TMPCDecoder::GetSize(mpc_reader* Reader) {
  const int64_t Size = StreamOf(Reader)->GetSize();
  // Example: a 3 GB stream reports 2147483647, and a negative size reports -1.
  return static_cast<mpc_int32_t>(std::clamp<int64_t>(Size, -1, std::numeric_limits<mpc_int32_t>::max()));
}

mpc_bool_t TMPCDecoder::CanSeek(mpc_reader*) { return 1; }

TMPCDecoder::TMPCDecoder(TAuStream* Stream) : FLib(MPCDecLib()), FStream(Stream) {
  FReader.read = Read;
  FReader.seek = Seek;
  FReader.tell = Tell;
  FReader.get_size = GetSize;
  FReader.canseek = CanSeek;
  // The callbacks reach the stream only through this pointer, via StreamOf.
  FReader.data = FStream;
  // A null stream leaves FDemux null and so ends in the same exception as a failed init.
  FDemux = FStream ? FLib.mpc_demux_init(&FReader) : nullptr;
  if (FDemux == nullptr) throw EMPCDecException("Unable to read stream info!");
  FLib.mpc_demux_get_info(FDemux, &FInfo);
  if (FInfo.sample_freq == 0 || FInfo.channels < 1 || FInfo.channels > 2) {
    // The demuxer is released here because a constructor that throws never runs the destructor.
    FLib.mpc_demux_exit(FDemux);
    FDemux = nullptr;
    throw EMPCDecException("Unable to initialize MPC decoder!");
  }
  FFrame.assign(MPCDecodeBufferFloats, 0.0f);
}

TMPCDecoder::~TMPCDecoder() {
  if (FDemux) FLib.mpc_demux_exit(FDemux);
}

int64_t TMPCDecoder::LengthSamples() { return FLib.mpc_streaminfo_get_length_samples(&FInfo); }

int TMPCDecoder::Decode(float* Buffer) {
  // Frames that yield no samples (the decoder's start-up) are passed over, a few of them.
  for (int Empty = 0; Empty < 64; ++Empty) {
    mpc_frame_info Frame{};
    Frame.buffer = FFrame.data();
    if (FLib.mpc_demux_decode(FDemux, &Frame) != MPC_STATUS_OK) return -1;
    // A bits value of -1 marks the end of the stream.
    if (Frame.bits == -1) return 0;
    if (Frame.samples == 0) continue;
    // Floats are interleaved and capped at the buffer size: 1152 frames in stereo give 2304 floats
    // and a result of 1152.
    const std::size_t Count = std::min<std::size_t>(std::size_t(Frame.samples) * FInfo.channels, FFrame.size());
    std::memcpy(Buffer, FFrame.data(), Count * sizeof(float));
    return static_cast<int>(Count / FInfo.channels);
  }
  // Sixty-four empty frames in a row count as a failure.
  return -1;
}

int TMPCDecoder::SeekSample(uint64_t Sample) {
  return FLib.mpc_demux_seek_sample(FDemux, Sample) == MPC_STATUS_OK ? 1 : 0;
}
