/*
 * Binds the WavPack entry points on first use and wraps two library contexts around TAuStream
 * objects. The decoder hands the library one shared table of stream callbacks, and each callback
 * turns the opaque id back into the TAuStream it was given. The encoder passes the library
 * BlockOutput with one TTarget per stream. BlockOutput writes each block and keeps a copy of the
 * first non-empty main block and where it started. After packing, UpdateNumSamples lets the
 * library patch that copy and writes it back over the original.
 */
#include "audio_files/WavpackLib.h"

#include <cstdio>
#include <string>
#include <vector>

#include "audio_files/ACS_Exception.h"
#include "audio_files/ACS_Library.h"

// A library file that opens but lacks an entry point is not the WavPack library this
// binding needs: that is said with the function's name.
const TWavpackLib& WavpackLib() {
  // Both statics live for the whole process, so every decoder and encoder shares one binding.
  static TAuLibrary Library("WavpackDLL.dll", false);
  static TWavpackLib Functions;
  std::string Missing;
  try {
    // Missing is cleared on each run of the binder and keeps only the first entry point that
    // failed to bind.
    Library.Load([&Missing](TAuLibrary& L) {
      Missing.clear();
#define VELMOR_WAVPACK_BIND(name) \
  if (!L.Bind(Functions.name, #name) && Missing.empty()) Missing = #name;
      VELMOR_WAVPACK_FUNCTIONS(VELMOR_WAVPACK_BIND)
#undef VELMOR_WAVPACK_BIND
      return Missing.empty();
    });
  } catch (const EAuException&) {
    // When the load failed after the binder reported a missing entry point, that name replaces the
    // load error; any other load failure is passed on unchanged.
    if (!Missing.empty()) throw EWavpackException("Function \"" + Missing + "\" not found in WavPack library!");
    throw;
  }
  return Functions;
}

namespace {

// The stream reader the library reads through; the id is the TAuStream.
TAuStream* StreamOf(void* AId) { return static_cast<TAuStream*>(AId); }

// A non-positive count never reaches the stream, and a negative result from Read reaches the
// library as zero bytes, which it takes as the end of data.
int32_t ReadBytes(void* AId, void* AData, int32_t ACount) {
  if (ACount <= 0) return 0;
  const int64_t N = StreamOf(AId)->Read(AData, ACount);
  return N < 0 ? 0 : static_cast<int32_t>(N);
}

// The cast keeps only the low 32 bits of the position.
uint32_t GetPos(void* AId) { return static_cast<uint32_t>(StreamOf(AId)->GetPosition()); }

// Succeeds (0) only when the stream lands exactly on APos.
int SetPosAbs(void* AId, uint32_t APos) {
  return StreamOf(AId)->Seek(static_cast<int64_t>(APos), TSeekOrigin::soBeginning) == static_cast<int64_t>(APos) ? 0
                                                                                                                 : -1;
}

// Any mode other than SEEK_CUR or SEEK_END counts from the beginning; any non-negative result from
// Seek is success.
int SetPosRel(void* AId, int32_t ADelta, int AMode) {
  const TSeekOrigin Origin = AMode == SEEK_CUR   ? TSeekOrigin::soCurrent
                             : AMode == SEEK_END ? TSeekOrigin::soEnd
                                                 : TSeekOrigin::soBeginning;
  return StreamOf(AId)->Seek(ADelta, Origin) < 0 ? -1 : 0;
}

// The library only pushes back the byte it has just read.
int PushBackByte(void* AId, int AC) {
  // Stepping back one byte stands in for storing AC, which holds only because AC is the byte just
  // read.
  if (StreamOf(AId)->Seek(-1, TSeekOrigin::soCurrent) < 0) return EOF;
  return AC;
}

uint32_t GetLength(void* AId) { return static_cast<uint32_t>(StreamOf(AId)->GetSize()); }

// Seekability is probed with a zero move from the current position.
int CanSeek(void* AId) { return StreamOf(AId)->Seek(0, TSeekOrigin::soCurrent) >= 0 ? 1 : 0; }

// The decoder never writes, so every write reports zero bytes.
int32_t WriteBytes(void*, void*, int32_t) { return 0; }

// The functions must stay in the field order of WavpackStreamReader; the table holds no state,
// since each context's id carries its own stream.
WavpackStreamReader Reader = {ReadBytes, GetPos, SetPosAbs, SetPosRel, PushBackByte, GetLength, CanSeek, WriteBytes};

}  // namespace

// FLib is bound in the initializer, so a library that cannot load raises before the null check.
// The zeroed buffer leaves an empty message when the library writes none.
TWavpackDecoder::TWavpackDecoder(TAuStream* AStream, TAuStream* ACorrections, int AFlags) : FLib(WavpackLib()) {
  if (AStream == nullptr) throw EWavpackException("AStream is nil!");
  char Error[128] = {};
  FContext = FLib.WavpackOpenFileInputEx(&Reader, AStream, ACorrections, Error, AFlags, 0);
  if (FContext == nullptr)
    throw EWavpackException(std::string("Unable to open WavPack-stream! Error: \"") + Error + "\"");
}

TWavpackDecoder::~TWavpackDecoder() {
  if (FContext) FLib.WavpackCloseFile(FContext);
}

int TWavpackDecoder::Mode() const { return FLib.WavpackGetMode(FContext); }
int TWavpackDecoder::Channels() const { return FLib.WavpackGetNumChannels(FContext); }
int TWavpackDecoder::BitsPerSample() const { return FLib.WavpackGetBitsPerSample(FContext); }
uint32_t TWavpackDecoder::SampleRate() const { return FLib.WavpackGetSampleRate(FContext); }

// The library's all-ones count, meaning unknown, becomes -1; any other count is widened unchanged.
int64_t TWavpackDecoder::Samples() const {
  const uint32_t N = FLib.WavpackGetNumSamples(FContext);
  return N == static_cast<uint32_t>(-1) ? -1 : static_cast<int64_t>(N);
}

// The first call, with no buffer, only measures. The buffer then gets one extra char for the
// terminator: a length of 5 allocates 6.
std::string TWavpackDecoder::TagItem(const std::string& AItem) const {
  const int Length = FLib.WavpackGetTagItem(FContext, AItem.c_str(), nullptr, 0);
  if (Length <= 0) return {};
  std::vector<char> Value(static_cast<std::size_t>(Length) + 1);
  FLib.WavpackGetTagItem(FContext, AItem.c_str(), Value.data(), Length + 1);
  return std::string(Value.data());
}

uint32_t TWavpackDecoder::Unpack(int32_t* ABuffer, uint32_t AFrames) {
  return FLib.WavpackUnpackSamples(FContext, ABuffer, AFrames);
}

bool TWavpackDecoder::Seek(uint32_t AFrame) { return FLib.WavpackSeekSample(FContext, AFrame) != 0; }

std::string TWavpackDecoder::ErrorMessage() const {
  const char* Text = FLib.WavpackGetErrorMessage(FContext);
  return Text ? Text : "";
}

// Each TTarget carries this, and its address becomes the library's id for BlockOutput, so the
// encoder must not move. The correction target is handed over only when a correction stream
// exists.
TWavpackEncoder::TWavpackEncoder(TAuStream* AStream, TAuStream* ACorrections) : FLib(WavpackLib()) {
  FMain = {AStream, this, true};
  FCorrections = {ACorrections, this, false};
  FContext = FLib.WavpackOpenFileOutput(BlockOutput, &FMain, ACorrections ? &FCorrections : nullptr);
  if (FContext == nullptr) throw EWavpackException("Unable to allocate enought memory for WavPack context!");
}

TWavpackEncoder::~TWavpackEncoder() {
  if (FContext) FLib.WavpackCloseFile(FContext);
}

// Succeeds only when the stream took the whole block; without a stream it fails.
int TWavpackEncoder::BlockOutput(void* AId, void* AData, int32_t ABytes) {
  auto* Target = static_cast<TTarget*>(AId);
  if (Target == nullptr || Target->Stream == nullptr || ABytes < 0) return 0;
  // The position is taken before writing, so it marks where this block begins.
  const int64_t At = Target->Stream->GetPosition();
  if (Target->Stream->Write(AData, ABytes) != ABytes) {
    Target->Owner->FWriteError = Target->Stream->WriteError();
    return 0;
  }
  // Only the first non-empty main block is kept; FFirstBlockAt < 0 means none yet.
  if (Target->Main && Target->Owner->FFirstBlockAt < 0 && ABytes > 0) {
    Target->Owner->FFirstBlockAt = At;
    Target->Owner->FFirstBlock.assign(static_cast<const char*>(AData), static_cast<std::size_t>(ABytes));
  }
  return 1;
}

bool TWavpackEncoder::SetConfiguration(WavpackConfig& AConfig, uint32_t ATotalFrames) {
  return FLib.WavpackSetConfiguration(FContext, &AConfig, ATotalFrames) != 0;
}

bool TWavpackEncoder::PackInit() { return FLib.WavpackPackInit(FContext) != 0; }

bool TWavpackEncoder::Pack(int32_t* ASamples, uint32_t AFrames) {
  return FLib.WavpackPackSamples(FContext, ASamples, AFrames) != 0;
}

bool TWavpackEncoder::Flush() { return FLib.WavpackFlushSamples(FContext) != 0; }

bool TWavpackEncoder::AppendTagItem(const std::string& AItem, const std::string& AValue) {
  return FLib.WavpackAppendTagItem(FContext, AItem.c_str(), AValue.data(), static_cast<int>(AValue.size())) != 0;
}

bool TWavpackEncoder::WriteTag() { return FLib.WavpackWriteTag(FContext) != 0; }

bool TWavpackEncoder::UpdateNumSamples() {
  // Nothing written means nothing to fix.
  if (FFirstBlockAt < 0) return true;
  // The library patches the count inside the kept copy. The copy is then rewritten at its old
  // offset, and the position goes back to End even after a failed rewrite, so that later writes
  // append.
  FLib.WavpackUpdateNumSamples(FContext, FFirstBlock.data());
  TAuStream* S = FMain.Stream;
  const int64_t End = S->GetPosition();
  const auto Size = static_cast<int64_t>(FFirstBlock.size());
  const bool Ok = S->SetPosition(FFirstBlockAt) && S->Write(FFirstBlock.data(), Size) == Size;
  if (!Ok) FWriteError = S->WriteError();
  return S->SetPosition(End) && Ok;
}

std::string TWavpackEncoder::ErrorMessage() const {
  const char* Text = FLib.WavpackGetErrorMessage(FContext);
  return Text ? Text : "";
}
