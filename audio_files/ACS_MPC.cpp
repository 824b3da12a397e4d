/*
 * TMPCIn reads APEv2 tags from the source stream and copies them into the common tags, then
 * rewinds and builds a decoder on the same stream. GetDataInternal decodes float frames, converts
 * each sample to integer PCM of the chosen width, and keeps whatever exceeds a request for the
 * next call. TMPCOut drives the Musepack encoder through static callbacks that receive the writer
 * itself as client: they pull PCM from FInput and read, write and seek FStream. Prepare sets the
 * encoder up, each DoOutput codes one block, and Done drains the encoder, frees its state and
 * releases the stream.
 */
#include "audio_files/ACS_MPC.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "audio_files/PcmSamples.h"
#include "audio_files/TagSource.h"

// ---------------------------------------------------------------------------------------
// Reader

TMPCIn::TMPCIn() { FBPS = 16; }

TMPCIn::~TMPCIn() { BeforeDestruction(); }

// Rounds up to a whole byte, from 8 to 32 bits: 0 and 7 give 8, 12 gives (12+7)/8*8 = 16, 24 stays
// 24, and 40 gives 32. The lock keeps the change from racing an open, so the FSize computed at
// open matches the width.
void TMPCIn::SetOutBitsPerSample(uint32_t Value) {
  std::lock_guard Lock(OpenCS);
  if (FOpened > 0) return;
  FBPS = Value <= 7 ? 8 : Value > 32 ? 32 : (Value + 7) / 8 * 8;
}

// OpenFile returns at once when the file is already open; otherwise it opens the file and raises
// the open count, which this call does not lower again.
double TMPCIn::AverageBitrate() {
  OpenFile();
  return FDecoder ? FDecoder->AverageBitrate() : 0;
}

const TAPEv2Tags& TMPCIn::APEv2Tags() {
  OpenFile();
  return FAPEv2Tags;
}

// Values at or beyond ±1 clamp to the format's limits, and the rest are scaled and rounded down.
// For example, 0.5 gives 192 at 8 bits and 16383 at 16 bits. At 24 bits the value is scaled to 32
// bits, then shifted right by 8, giving 4194303. Any width other than 8, 16 or 24 is written as 32
// bits.
void TMPCIn::ConvertSample(float X, unsigned Bits, uint8_t* Out) {
  // NaN counts as silence.
  const double V = std::isnan(X) ? 0.0 : double(X);
  switch (Bits) {
    case 8: Out[0] = V >= 1 ? 255 : V <= -1 ? 0 : uint8_t(int(std::floor(V * 128)) + 128); return;
    case 16: pcm::Write(Out, 2, V >= 1 ? 32767 : V <= -1 ? -32768 : int32_t(std::floor(V * 32767))); return;
    case 24:
      pcm::Write(Out, 3, V >= 1 ? 0x7FFFFF : V <= -1 ? -0x800000 : int32_t(std::floor(V * 2147483647.0)) >> 8);
      return;
    default:
      pcm::Write(Out, 4,
                 V >= 1    ? 2147483647
                 : V <= -1 ? int32_t(-2147483647 - 1)
                           : int32_t(std::floor(V * 2147483647.0)));
  }
}

// Runs under OpenCS and does nothing when the file is already open. FValid stays false until the
// decoder is built. Any failure after the source stream is opened drops the decoder and releases
// the stream before rethrowing, so the open count stays 0.
void TMPCIn::OpenFile() {
  std::lock_guard Lock(OpenCS);
  if (FOpened > 0) return;
  LoadMPCDecLib();
  FValid = false;
  ClearTags();
  if (FStream == nullptr && FWideFileName.empty()) throw EAuException("File name is not assigned");
  OpenSourceStream();
  try {
    TAuStreamSource Source(*FStream);
    ReadApe2Tags(Source, FAPEv2Tags);
    FCommonTags.Clear();
    FCommonTags.SetArtist(FAPEv2Tags.Artist());
    FCommonTags.SetAlbum(FAPEv2Tags.Album());
    FCommonTags.SetTitle(FAPEv2Tags.Title());
    FCommonTags.SetYear(FAPEv2Tags.Year());
    FCommonTags.SetTrack(FAPEv2Tags.Track());
    FCommonTags.SetGenre(FAPEv2Tags.Genre());
    // Reading the tags moves the stream, so the decoder is handed it at position 0.
    FStream->Seek(0, TSeekOrigin::soBeginning);
    FDecoder = std::make_unique<TMPCDecoder>(FStream);
  } catch (...) {
    FDecoder.reset();
    ReleaseSourceStream();
    throw;
  }
  FValid = true;
  FSeekable = true;
  FSR = FDecoder->SampleRate();
  FChan = FDecoder->Channels();
  const int64_t Length = FDecoder->LengthSamples();
  FTotalSamples = Length;
  FPosition = 0;
  // The converted PCM's size in bytes: 44100 samples of 16-bit stereo give 44100 × 2 × 2 = 176400.
  // A negative length leaves the size unknown (-1), and GetDataInternal then does not cap
  // requests.
  FSize = Length < 0 ? -1 : Length * ((FBPS + 7) / 8) * FChan;
  FBufferRest.clear();
  ++FOpened;
}

// Opens are counted. Only the close that brings the count to 0 frees the decoder and the stream,
// and a close with nothing open is ignored.
void TMPCIn::CloseFile() {
  std::lock_guard Lock(OpenCS);
  if (FOpened == 0) return;
  if (--FOpened > 0) return;
  FDecoder.reset();
  ReleaseSourceStream();
  FBuffer.clear();
  FBufferRest.clear();
}

// The request is capped at the bytes left of FSize, so a position past FSize gives 0, and it is
// cut to whole frames: with 16-bit stereo (4-byte frames) 1001 becomes 1000, and anything under 4
// becomes 0. FBuffer starts with the surplus kept by the previous call, decoding adds whole frames
// until the request is met, and the new surplus moves to FBufferRest. Buffer points into FBuffer,
// which the next call reuses.
void TMPCIn::GetDataInternal(uint8_t*& Buffer, uint32_t& Bytes) {
  if (!Busy) throw EAuException("File for input is not opened!");
  Buffer = nullptr;
  if (Bytes == 0) return;
  const unsigned Width = (FBPS + 7) / 8;
  const uint32_t Frame = Width * FChan;
  if (!FDecoder || Frame == 0) {
    Bytes = 0;
    return;
  }
  int64_t Want = Bytes;
  if (FSize >= 0) Want = std::min<int64_t>(Want, std::max<int64_t>(0, FSize - FPosition));
  Want -= Want % Frame;
  FBuffer.swap(FBufferRest);
  FBufferRest.clear();
  if (FFloats.empty()) FFloats.assign(MPCDecodeBufferFloats, 0.0f);
  while (int64_t(FBuffer.size()) < Want) {
    std::fill(FFloats.begin(), FFloats.end(), 0.0f);
    const int Frames = FDecoder->Decode(FFloats.data());
    // A count of 0 or less ends the data, and the request shrinks to what is buffered. An error,
    // or an end before FSize is reached, records damage. The message says "truncated" when no
    // bytes remain after the stream's position, and "damaged" otherwise.
    if (Frames <= 0) {
      Want = int64_t(FBuffer.size());
      // Short of the announced length: what came before is kept, the run says why.
      const bool Short = FSize >= 0 && FPosition + Want < FSize;
      if (Frames < 0 || Short) {
        const int64_t Left = FStream->GetSize() - FStream->GetPosition();
        SetDamage(Left <= 0 ? "The MPC file is truncated" : "The MPC stream is damaged");
      }
      break;
    }
    const std::size_t At = FBuffer.size();
    // Count is the number of samples across all channels; each float is written at Width bytes, so
    // 24-bit output takes 3 bytes per sample.
    const std::size_t Count = std::size_t(Frames) * FChan;
    FBuffer.resize(At + Count * Width);
    for (std::size_t I = 0; I < Count; ++I) ConvertSample(FFloats[I], Width * 8, FBuffer.data() + At + I * Width);
  }
  // The surplus stays for the next call: with Want 1000 and 4608 bytes decoded, 3608 bytes move to
  // FBufferRest.
  if (int64_t(FBuffer.size()) > Want) FBufferRest.assign(FBuffer.begin() + Want, FBuffer.end());
  Bytes = uint32_t(Want);
  Buffer = Bytes ? FBuffer.data() : nullptr;
}

// The kept surplus belongs to the old position, so it is dropped even when the seek fails. A
// negative sample number, or no decoder, refuses the seek; otherwise the seek succeeds only when
// the decoder returns 1.
bool TMPCIn::SeekInternal(int64_t& SampleNum) {
  FBufferRest.clear();
  if (!FDecoder || SampleNum < 0) return false;
  return FDecoder->SeekSample(uint64_t(SampleNum)) == 1;
}

// ---------------------------------------------------------------------------------------
// Writer

TMPCOut::~TMPCOut() { Stop(false); }

// Stands in for each callback the encoder takes where this writer has nothing to do.
void TMPCOut::cb_nothing(void*) {}

// Works like fread: it counts whole items of Size bytes, so 10 bytes received with Size 4 report 2
// items. The request is capped at 0x7FFFFFFF bytes. Once FillBuffer reports the end, later calls
// return 0 and cb_input_eof reports 1.
size_t TMPCOut::cb_input_read(void* Buffer, size_t Size, size_t Count, void* Client) {
  auto* Self = static_cast<TMPCOut*>(Client);
  if (Self->EndOfInput || Size == 0) return 0;
  bool Eof = false;
  const uint32_t Want = uint32_t(std::min<size_t>(Size * Count, 0x7FFFFFFF));
  const uint32_t Got = Self->FInput->FillBuffer(Buffer, Want, Eof);
  if (Eof) Self->EndOfInput = true;
  return Got / Size;
}

int TMPCOut::cb_input_eof(void* Client) { return static_cast<TMPCOut*>(Client)->EndOfInput ? 1 : 0; }

// Reports whole items read from FStream; a failed or empty read reports 0.
size_t TMPCOut::cb_output_read(void* Buffer, size_t Size, size_t Count, void* Client) {
  if (Size == 0) return 0;
  const int64_t N = static_cast<TMPCOut*>(Client)->FStream->Read(Buffer, int64_t(Size * Count));
  return N > 0 ? size_t(N) / Size : 0;
}

size_t TMPCOut::cb_output_write(const void* Buffer, size_t Size, size_t Count, void* Client) {
  if (Size == 0) return 0;
  const int64_t N = static_cast<TMPCOut*>(Client)->FStream->Write(Buffer, int64_t(Size * Count));
  return N > 0 ? size_t(N) / Size : 0;
}

// Maps the stdio origins onto TSeekOrigin, and any value other than SEEK_CUR or SEEK_END counts
// from the beginning. Returns the stream's new position, or -1.
int64_t TMPCOut::cb_output_seek(int64_t Offset, int Origin, void* Client) {
  const TSeekOrigin From = Origin == SEEK_CUR   ? TSeekOrigin::soCurrent
                           : Origin == SEEK_END ? TSeekOrigin::soEnd
                                                : TSeekOrigin::soBeginning;
  return static_cast<TMPCOut*>(Client)->FStream->Seek(Offset, From);
}

// The target stream is opened before the input is initialised, and the rate is checked before any
// encoder state exists. The frame count given to the encoder is the input size divided by the
// frame size: 1764000 bytes of 16-bit stereo give 441000. The count is 0 when the size is unknown.
void TMPCOut::Prepare() {
  if (FStream == nullptr && FWideFileName.empty()) throw EAuException("File name is not assigned.");
  FFinished = false;
  OpenTargetStream();
  EndOfInput = false;
  FInput->Init();
  FLib = std::make_unique<TMppEncLib>();
  // The encoder takes these rates only; any other would fail inside it.
  const uint32_t Rate = FInput->SampleRate();
  if (Rate != 32000 && Rate != 37800 && Rate != 44100 && Rate != 48000) {
    EndOfInput = true;
    throw EAuException("Unsupported sample rate.");
  }
  FLib->init_static();
  const uint32_t Bits = FInput->BitsPerSample(), Channels = FInput->Channels();
  const int64_t FrameBytes = int64_t(Bits / 8) * Channels;
  const int64_t Size = FInput->Size();
  const uint64_t Frames = Size > 0 && FrameBytes > 0 ? uint64_t(Size / FrameBytes) : 0;
  if (FLib->init_enc_state(&encoder, Rate, Frames, Bits, Channels, FQuality) != 0) {
    // Cleared so that Done, which frees any state still held, does not free one that failed to
    // initialise.
    encoder = nullptr;
    FLib.reset();
    throw EAuException("Failed to initialize encoder");
  }
  FLib->set_callbacks(encoder, cb_nothing, cb_input_read, cb_input_eof, cb_nothing, cb_nothing, cb_output_seek,
                      cb_output_read, cb_output_write, cb_nothing, this);
  // Only non-empty values become tags, each passed with its key's length as taken by strlen.
  if (!FAPEv2Tags.Empty()) {
    const std::pair<const char*, std::string> Tags[] = {
        {"Artist", FAPEv2Tags.Artist()},     {"Album", FAPEv2Tags.Album()}, {"Title", FAPEv2Tags.Title()},
        {"Year", FAPEv2Tags.Year()},         {"Genre", FAPEv2Tags.Genre()}, {"Copyright", FAPEv2Tags.Copyright()},
        {"Composer", FAPEv2Tags.Composer()}, {"Track", FAPEv2Tags.Track()}};
    for (const auto& [Key, Value] : Tags)
      if (!Value.empty()) FLib->add_tag(encoder, Key, std::strlen(Key), Value.data(), Value.size());
  }
  // A failed start leaves the state set, and Done frees it.
  if (FLib->start_encoder(encoder) != 0) throw EAuException(EncoderFailure());
}

// The encoder stops at a write the stream refused: its reason is the failure's.
std::string TMPCOut::EncoderFailure() const {
  // With no stream, the write error passed on is 0.
  return AuWithReason(FLib->encoder_error(encoder), FStream ? FStream->WriteError() : 0);
}

// Codes one block per call and returns true while there is more. A positive result means the whole
// stream has been handed out, so the next call returns false. An abort marks the input ended and
// returns at once, and Done then finishes the stream.
bool TMPCOut::DoOutput(bool Abort) {
  if (Abort) EndOfInput = true;
  if (FFinished || !encoder || Abort) return false;
  // The input's end is not the stream's: the encoder still codes its last block and hands out
  // the whole stream, and either may fail.
  const int Rc = FLib->process_block(encoder);
  if (Rc < 0) throw EAuException(EncoderFailure());
  if (Rc != 0) {
    EndOfInput = true;
    FFinished = true;
  }
  return true;
}

// Drains only a run that has neither failed nor finished, calling process_block until it stops
// returning 0. The input's end is marked first, so cb_input_read returns 0 and the encoder codes
// only what it holds. A negative result becomes the run's message, and the stream is then released
// as failed. The encoder state is freed in every case, before the library.
void TMPCOut::Done() {
  bool Failed = false;
  if (encoder) {
    // A stopped run ends the stream where its input ended: the file holds what was encoded.
    if (!RunFailed() && !FFinished) {
      EndOfInput = true;
      int Rc = 0;
      while ((Rc = FLib->process_block(encoder)) == 0) {
      }
      if (Rc < 0) {
        SetExceptionMessage(EncoderFailure());
        Failed = true;
      }
    }
    FLib->free_encoder_state(encoder);
    encoder = nullptr;
  }
  FLib.reset();
  if (FInput) FInput->Flush();
  ReleaseTargetStream(Failed);
}
