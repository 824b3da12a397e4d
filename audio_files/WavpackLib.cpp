#include "audio_files/WavpackLib.h"

#include <cstdio>
#include <string>
#include <vector>

#include "audio_files/ACS_Exception.h"
#include "audio_files/ACS_Library.h"

// A library file that opens but lacks an entry point is not the WavPack library this
// binding needs: that is said with the function's name.
const TWavpackLib& WavpackLib() {
  static TAuLibrary Library("WavpackDLL.dll", false);
  static TWavpackLib Functions;
  std::string Missing;
  try {
    Library.Load([&Missing](TAuLibrary& L) {
      Missing.clear();
#define VELMOR_WAVPACK_BIND(name) \
  if (!L.Bind(Functions.name, #name) && Missing.empty()) Missing = #name;
      VELMOR_WAVPACK_FUNCTIONS(VELMOR_WAVPACK_BIND)
#undef VELMOR_WAVPACK_BIND
      return Missing.empty();
    });
  } catch (const EAuException&) {
    if (!Missing.empty()) throw EWavpackException("Function \"" + Missing + "\" not found in WavPack library!");
    throw;
  }
  return Functions;
}

namespace {

// The stream reader the library reads through; the id is the TAuStream.
TAuStream* StreamOf(void* Id) { return static_cast<TAuStream*>(Id); }

int32_t ReadBytes(void* Id, void* Data, int32_t Count) {
  if (Count <= 0) return 0;
  const int64_t N = StreamOf(Id)->Read(Data, Count);
  return N < 0 ? 0 : static_cast<int32_t>(N);
}

uint32_t GetPos(void* Id) { return static_cast<uint32_t>(StreamOf(Id)->GetPosition()); }

int SetPosAbs(void* Id, uint32_t Pos) {
  return StreamOf(Id)->Seek(static_cast<int64_t>(Pos), TSeekOrigin::soBeginning) == static_cast<int64_t>(Pos) ? 0 : -1;
}

int SetPosRel(void* Id, int32_t Delta, int Mode) {
  const TSeekOrigin Origin = Mode == SEEK_CUR   ? TSeekOrigin::soCurrent
                             : Mode == SEEK_END ? TSeekOrigin::soEnd
                                                : TSeekOrigin::soBeginning;
  return StreamOf(Id)->Seek(Delta, Origin) < 0 ? -1 : 0;
}

// The library only pushes back the byte it has just read.
int PushBackByte(void* Id, int C) {
  if (StreamOf(Id)->Seek(-1, TSeekOrigin::soCurrent) < 0) return EOF;
  return C;
}

uint32_t GetLength(void* Id) { return static_cast<uint32_t>(StreamOf(Id)->GetSize()); }

int CanSeek(void* Id) { return StreamOf(Id)->Seek(0, TSeekOrigin::soCurrent) >= 0 ? 1 : 0; }

int32_t WriteBytes(void*, void*, int32_t) { return 0; }

WavpackStreamReader Reader = {ReadBytes, GetPos, SetPosAbs, SetPosRel, PushBackByte, GetLength, CanSeek, WriteBytes};

}  // namespace

TWavpackDecoder::TWavpackDecoder(TAuStream* Stream, TAuStream* Corrections, int Flags) : FLib(WavpackLib()) {
  if (Stream == nullptr) throw EWavpackException("AStream is nil!");
  char Error[128] = {};
  FContext = FLib.WavpackOpenFileInputEx(&Reader, Stream, Corrections, Error, Flags, 0);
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

int64_t TWavpackDecoder::Samples() const {
  const uint32_t N = FLib.WavpackGetNumSamples(FContext);
  return N == static_cast<uint32_t>(-1) ? -1 : static_cast<int64_t>(N);
}

std::string TWavpackDecoder::TagItem(const std::string& Item) const {
  const int Length = FLib.WavpackGetTagItem(FContext, Item.c_str(), nullptr, 0);
  if (Length <= 0) return {};
  std::vector<char> Value(static_cast<std::size_t>(Length) + 1);
  FLib.WavpackGetTagItem(FContext, Item.c_str(), Value.data(), Length + 1);
  return std::string(Value.data());
}

uint32_t TWavpackDecoder::Unpack(int32_t* Buffer, uint32_t Frames) {
  return FLib.WavpackUnpackSamples(FContext, Buffer, Frames);
}

bool TWavpackDecoder::Seek(uint32_t Frame) { return FLib.WavpackSeekSample(FContext, Frame) != 0; }

std::string TWavpackDecoder::ErrorMessage() const {
  const char* Text = FLib.WavpackGetErrorMessage(FContext);
  return Text ? Text : "";
}

TWavpackEncoder::TWavpackEncoder(TAuStream* Stream, TAuStream* Corrections) : FLib(WavpackLib()) {
  FMain = {Stream, this, true};
  FCorrections = {Corrections, this, false};
  FContext = FLib.WavpackOpenFileOutput(BlockOutput, &FMain, Corrections ? &FCorrections : nullptr);
  if (FContext == nullptr) throw EWavpackException("Unable to allocate enought memory for WavPack context!");
}

TWavpackEncoder::~TWavpackEncoder() {
  if (FContext) FLib.WavpackCloseFile(FContext);
}

// Succeeds only when the stream took the whole block; without a stream it fails.
int TWavpackEncoder::BlockOutput(void* Id, void* Data, int32_t Bytes) {
  auto* Target = static_cast<TTarget*>(Id);
  if (Target == nullptr || Target->Stream == nullptr || Bytes < 0) return 0;
  const int64_t At = Target->Stream->GetPosition();
  if (Target->Stream->Write(Data, Bytes) != Bytes) return 0;
  if (Target->Main && Target->Owner->FFirstBlockAt < 0 && Bytes > 0) {
    Target->Owner->FFirstBlockAt = At;
    Target->Owner->FFirstBlock.assign(static_cast<const char*>(Data), static_cast<std::size_t>(Bytes));
  }
  return 1;
}

bool TWavpackEncoder::SetConfiguration(WavpackConfig& Config, uint32_t TotalFrames) {
  return FLib.WavpackSetConfiguration(FContext, &Config, TotalFrames) != 0;
}

bool TWavpackEncoder::PackInit() { return FLib.WavpackPackInit(FContext) != 0; }

bool TWavpackEncoder::Pack(int32_t* Samples, uint32_t Frames) {
  return FLib.WavpackPackSamples(FContext, Samples, Frames) != 0;
}

bool TWavpackEncoder::Flush() { return FLib.WavpackFlushSamples(FContext) != 0; }

bool TWavpackEncoder::AppendTagItem(const std::string& Item, const std::string& Value) {
  return FLib.WavpackAppendTagItem(FContext, Item.c_str(), Value.data(), static_cast<int>(Value.size())) != 0;
}

bool TWavpackEncoder::WriteTag() { return FLib.WavpackWriteTag(FContext) != 0; }

bool TWavpackEncoder::UpdateNumSamples() {
  if (FFirstBlockAt < 0) return true;
  FLib.WavpackUpdateNumSamples(FContext, FFirstBlock.data());
  TAuStream* S = FMain.Stream;
  const int64_t End = S->GetPosition();
  const auto Size = static_cast<int64_t>(FFirstBlock.size());
  const bool Ok = S->SetPosition(FFirstBlockAt) && S->Write(FFirstBlock.data(), Size) == Size;
  return S->SetPosition(End) && Ok;
}

std::string TWavpackEncoder::ErrorMessage() const {
  const char* Text = FLib.WavpackGetErrorMessage(FContext);
  return Text ? Text : "";
}
