/*
 * Reads and writes Windows Media audio through the runtime that WMVCoreLib() returns. TWMIn gives
 * the runtime read, seek and size callbacks over its source stream and opens the reader under
 * OpenCS. It then takes the channels, bits, rate and a frame-exact length, and copies the text
 * tags into both tag sets; changing precision, speaker layout or format rebuilds the reader or
 * re-reads the format. TWMAOut lists codecs once and picks a configuration in Prepare from a
 * codec/format index, a VBR quality or a bitrate, then sets tags and begins writing. DoOutput
 * feeds 16-bit PCM until the input ends and completes the file; Done deletes the output after an
 * error or failure.
 */
#include "audio_files/ACS_WinMedia.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "audio_files/PcmSamples.h"

namespace {

// The runtime's text getters may return null; an empty string then stands for the missing tag.
std::string TextOrEmpty(const char* AText) { return AText ? std::string(AText) : std::string(); }

}  // namespace

// ---------------------------------------------------------------------------------------
// Reader

TWMIn::~TWMIn() { BeforeDestruction(); }

TMP3In::~TMP3In() { BeforeDestruction(); }

// AUser is the source stream set in OpenFile; a negative (failed) read is reported as 0 bytes, so
// the runtime never sees a negative count.
int32_t TWMIn::StreamRead(void* AUser, void* ABuffer, int32_t ACount) {
  auto* S = static_cast<TAuStream*>(AUser);
  const int64_t N = S->Read(ABuffer, ACount);
  return N > 0 ? int32_t(N) : 0;
}

// The runtime's positions are taken as absolute offsets from the start of the source.
int64_t TWMIn::StreamSeek(void* AUser, int64_t APosition) {
  return static_cast<TAuStream*>(AUser)->Seek(APosition, TSeekOrigin::soBeginning);
}

int64_t TWMIn::StreamSize(void* AUser) { return static_cast<TAuStream*>(AUser)->GetSize(); }

// Gives the runtime its speaker argument: -1 asks for all channels, 6 for 5.1, 8 for 7.1, and 0
// for mono or stereo.
int8_t TWMIn::SpeakerValue() const {
  switch (FOutputChannels) {
    case cnMaxAvailable: return -1;
    case cn5dot1: return 6;
    case cn7dot1: return 8;
    default: return 0;
  }
}

// Ignored while busy or while a multichannel layout is set, because SetOutputChannels forces high
// precision for those layouts.
void TWMIn::SetHighPrecision(bool AValue) {
  if (Busy || FOutputChannels != cnMonoOrStereo) return;
  FHighPrecision = AValue;
  Reopen();
}

void TWMIn::SetOutputChannels(TChannelsNumber AValue) {
  if (Busy) return;
  FOutputChannels = AValue;
  if (AValue != cnMonoOrStereo) FHighPrecision = true;
  Reopen();
}

// Only an open reader is rebuilt with the new settings; a closed one picks them up at its next
// open. OpenCS is locked again inside CloseFile and OpenFile, so it must allow nested locking.
void TWMIn::Reopen() {
  std::lock_guard Lock(OpenCS);
  if (FOpened == 0) return;
  CloseFile();
  OpenFile();
}

// Duration, format, length: the length is the runtime's exact one, in frames.
void TWMIn::TakeFormat() {
  const TWMVCoreLib& Lib = WMVCoreLib();
  FDuration = Lib.lwma_reader_get_duration(&reader);
  int32_t Channels = 0, Bits = 0, Rate = 0;
  Lib.lwma_reader_get_audio_properties(&reader, &Channels, &Bits, &Rate);
  FChan = uint32_t(std::max(Channels, 0));
  FBPS = uint32_t(std::max(Bits, 0));
  FSR = uint32_t(std::max(Rate, 0));
  // reader.duration is in 100 ns units, rounded to the nearest frame: 30,000,000 (3 s) at 44100 Hz
  // gives (1,323,000,000,000 + 5,000,000) / 10,000,000 = 132,300 frames.
  const int64_t Frames = (reader.duration * int64_t(FSR) + 5000000) / 10000000;
  FTotalSamples = Frames;
  // Bytes of the whole stream: 132,300 frames × 2 channels × 2 bytes = 529,200.
  FSize = Frames * FChan * (FBPS / 8);
  FSeekable = true;
}

void TWMIn::ReadTags() {
  const TWMVCoreLib& Lib = WMVCoreLib();
  FId3v2Tags.Clear();
  FCommonTags.Clear();
  const std::string Artist = TextOrEmpty(Lib.lwma_reader_get_author(&reader)),
                    Title = TextOrEmpty(Lib.lwma_reader_get_title(&reader)),
                    Album = TextOrEmpty(Lib.lwma_reader_get_album(&reader)),
                    Genre = TextOrEmpty(Lib.lwma_reader_get_genre(&reader)),
                    Track = TextOrEmpty(Lib.lwma_reader_get_track(&reader)),
                    Year = TextOrEmpty(Lib.lwma_reader_get_year(&reader));
  FId3v2Tags.SetArtist(Artist);
  FId3v2Tags.SetTitle(Title);
  FId3v2Tags.SetAlbum(Album);
  FId3v2Tags.SetGenre(Genre);
  FId3v2Tags.SetTrack(Track);
  FId3v2Tags.SetYear(Year);
  FId3v2Tags.SetComment(TextOrEmpty(Lib.lwma_reader_get_copyright(&reader)));
  FCommonTags.SetArtist(Artist);
  FCommonTags.SetTitle(Title);
  FCommonTags.SetAlbum(Album);
  FCommonTags.SetGenre(Genre);
  FCommonTags.SetTrack(Track);
  FCommonTags.SetYear(Year);
}

void TWMIn::OpenFile() {
  std::lock_guard Lock(OpenCS);
  // The open state is counted, so a second call while open does nothing.
  if (FOpened > 0) return;
  if (!FStreamAssigned && FWideFileName.empty()) throw EAuException("File name is not assigned");
  const TWMVCoreLib& Lib = WMVCoreLib();
  FValid = false;
  FProtectedSeen = false;
  // Old tags and format are cleared before the runtime is asked, so a failed open leaves none
  // behind.
  ClearTags();
  ForgetFormat();
  FDuration = 0;
  OpenSourceStream();
  // The source is rewound so the runtime reads it from the start whatever position an earlier open
  // left.
  if (FStream) FStream->Seek(0, TSeekOrigin::soBeginning);
  const lwma_stream Stream{StreamRead, StreamSeek, StreamSize, FStream};
  Lib.lwma_reader_init(&reader, &Stream, FHighPrecision ? 1 : 0, SpeakerValue());
  FValid = reader.has_audio != 0;
  // Without a reader object, the open returns quietly and FOpened stays 0, so each later query
  // tries to open again.
  if (!reader.reader) {
    FValid = false;
    ReleaseSourceStream();
    return;
  }
  // A protected file is freed and refused; FProtectedSeen stays set so IsProtected can answer
  // after the exception.
  if (reader._protected) {
    FProtectedSeen = true;
    FValid = false;
    Lib.lwma_reader_free(&reader);
    ReleaseSourceStream();
    throw EAuException("File is protected");
  }
  TakeFormat();
  ReadTags();
  ++FOpened;
}

void TWMIn::CloseFile() {
  std::lock_guard Lock(OpenCS);
  if (FOpened == 0) return;
  // The reader is freed before the stream its callbacks read through is released.
  WMVCoreLib().lwma_reader_free(&reader);
  FOpened = 0;
  ReleaseSourceStream();
}

void TWMIn::NoteDamage() {
  if (const char* Why = WMVCoreLib().lwma_reader_get_damage(&reader)) SetDamage(Why);
}

// ABytes comes in as the caller's capacity and is cut to what is left of FSize, then to whole
// frames. With 4-byte frames and plenty left, 4098 becomes 4096; with 1000 bytes left, 1000. The
// runtime then returns its own buffer and count.
void TWMIn::GetDataInternal(uint8_t*& ABuffer, uint32_t& ABytes) {
  ABuffer = nullptr;
  const uint32_t Frame = FChan * (FBPS / 8);
  if (!reader.reader || Frame == 0) {
    ABytes = 0;
    return;
  }
  const int64_t Size = FSize, At = FPosition;
  if (Size > 0) ABytes = uint32_t(std::min<int64_t>(ABytes, std::max<int64_t>(0, Size - At)));
  ABytes -= ABytes % Frame;
  if (ABytes > 0) WMVCoreLib().lwma_reader_get_data(&reader, &ABuffer, &ABytes);
  // Both an empty result and reaching the declared size record whatever damage the runtime noted.
  if (ABytes == 0 || !ABuffer) {
    ABytes = 0;
    ABuffer = nullptr;
    NoteDamage();
  } else if (Size > 0 && At + ABytes >= Size) {
    NoteDamage();
  }
}

// Works only during a run. Frame 44100 at 44100 Hz gives (441,000,000,000 + 22,050) / 44,100 =
// 10,000,000, which is one second.
bool TWMIn::SeekInternal(int64_t& ASampleNum) {
  if (!Busy || !reader.reader || FSR == 0) return false;
  // In 100 ns units, which the runtime turns back into this very frame.
  WMVCoreLib().lwma_reader_seek(&reader, (ASampleNum * 10000000 + FSR / 2) / FSR);
  return true;
}

// Opens the file when needed; the runtime's discrete mode follows FHighPrecision before the
// formats are counted.
int32_t TWMIn::FormatsCount() {
  std::lock_guard Lock(OpenCS);
  if (Busy || (!FStreamAssigned && FWideFileName.empty())) return 0;
  OpenFile();
  if (!reader.reader) return 0;
  const TWMVCoreLib& Lib = WMVCoreLib();
  Lib.lwma_reader_set_discrete(&reader, FHighPrecision ? 1 : 0);
  return Lib.lwma_reader_get_format_count(&reader);
}

// A default spec comes back when busy, for a negative index, with no source, or when the runtime
// has no such format.
TWMAFormatSpec TWMIn::GetFormatSpec(int32_t AIndex) {
  std::lock_guard Lock(OpenCS);
  TWMAFormatSpec Spec;
  if (Busy || AIndex < 0 || (!FStreamAssigned && FWideFileName.empty())) return Spec;
  OpenFile();
  lwma_format F{};
  if (!reader.reader || !WMVCoreLib().lwma_reader_get_format(&reader, AIndex, &F)) return Spec;
  Spec.BitsPerSample = uint32_t(F.BitsPerSample);
  Spec.Channels = uint32_t(F.Channels);
  Spec.SampleRate = uint32_t(F.SampleRate);
  return Spec;
}

// -2 selects discrete mode with format 0 whatever FHighPrecision says. A non-negative index keeps
// the current precision and changes nothing if the runtime refuses it. Other negatives are
// ignored; after a change the format and length are read again.
void TWMIn::SetFormatSelected(int32_t AValue) {
  std::lock_guard Lock(OpenCS);
  if (Busy) return;
  OpenFile();
  if (!reader.reader) return;
  const TWMVCoreLib& Lib = WMVCoreLib();
  if (AValue == -2) {
    Lib.lwma_reader_set_discrete(&reader, 1);
    Lib.lwma_reader_set_format(&reader, 0);
    FFormat = 0;
  } else if (AValue >= 0) {
    Lib.lwma_reader_set_discrete(&reader, FHighPrecision ? 1 : 0);
    if (!Lib.lwma_reader_set_format(&reader, AValue)) return;
    FFormat = AValue;
  } else {
    return;
  }
  TakeFormat();
}

bool TWMIn::HasAudio() {
  std::lock_guard Lock(OpenCS);
  OpenFile();
  return reader.has_audio != 0;
}

// The exception a protected file raises is swallowed; the flag set during the open is the answer.
bool TWMIn::IsProtected() {
  std::lock_guard Lock(OpenCS);
  try {
    OpenFile();
  } catch (const EAuException&) {
  }
  return FProtectedSeen;
}

uint32_t TWMIn::Bitrate() {
  std::lock_guard Lock(OpenCS);
  OpenFile();
  return reader.reader ? WMVCoreLib().lwma_reader_get_bitrate(&reader) : 0;
}

bool TWMIn::IsVBR() {
  std::lock_guard Lock(OpenCS);
  OpenFile();
  return reader.reader && WMVCoreLib().lwma_reader_get_is_vbr(&reader) != 0;
}

const TId3v2Tags& TWMIn::Id3v2Tags() {
  std::lock_guard Lock(OpenCS);
  OpenFile();
  return FId3v2Tags;
}

// ---------------------------------------------------------------------------------------
// Writer

namespace {

void AddText(void* AList, const char* AText) {
  static_cast<std::vector<std::string>*>(AList)->push_back(AText ? AText : "");
}

}  // namespace

TWMAOut::TWMAOut() = default;

// std::call_once runs the enumeration once per object, also across threads; a failure to reach the
// runtime is not retried.
const std::vector<std::string>& TWMAOut::Codecs() const {
  // Without the runtime the list stays empty; a run then says why.
  std::call_once(FCodecsOnce, [this] {
    try {
      WMVCoreLib().lwma_enumerate_codecs(&FCodecs, AddText);
    } catch (const std::exception&) {
    }
  });
  return FCodecs;
}

// The run is stopped before the writer and buffers are destroyed.
TWMAOut::~TWMAOut() { Stop(false); }

std::string TWMAOut::GetCodecName(int32_t AIndex) const {
  const std::vector<std::string>& List = Codecs();
  return AIndex >= 0 && std::size_t(AIndex) < List.size() ? List[std::size_t(AIndex)] : std::string();
}

// FFormats is rebuilt on each call, so a reference kept from an earlier call sees the new list.
// VBR or lossless asks the runtime for its VBR formats.
const std::vector<std::string>& TWMAOut::GetFormats(int32_t ACodecIndex) {
  FFormats.clear();
  WMVCoreLib().lwma_enumerate_codec_formats(ACodecIndex, FVBR || FLossless ? 1 : 0, &FFormats, AddText);
  return FFormats;
}

int32_t TWMAOut::GetFormatsCount(int32_t ACodecIndex) { return int32_t(GetFormats(ACodecIndex).size()); }

std::string TWMAOut::GetFormatDesc(int32_t ACodecIndex, int32_t AFormatIndex) {
  const auto& List = GetFormats(ACodecIndex);
  return AFormatIndex >= 0 && std::size_t(AFormatIndex) < List.size() ? List[std::size_t(AFormatIndex)] : std::string();
}

// Only the four error statuses count; the message and flag are left for DoOutput and Done to act
// on.
void TWMAOut::CallOnError(void* AOwner, int32_t AStatus) {
  if (AStatus != WMT_ERROR && AStatus != WMT_NO_RIGHTS && AStatus != WMT_NO_RIGHTS_EX && AStatus != WMT_ERROR_WITHURL)
    return;
  auto* Self = static_cast<TWMAOut*>(AOwner);
  Self->SetExceptionMessage(AuWithReason("Windows Media output error.", Self->Writer.SystemError));
  Self->ErrorFlag = true;
}

// The encoder takes 16-bit PCM: wider or narrower input is brought to 16 bits first.
void TWMAOut::SetAudioProperties(uint32_t AChannels, uint32_t ABits, uint32_t AWanted, bool AVBR, bool ALossless,
                                 uint32_t ARate) {
  (void)ABits;
  const TWMVCoreLib& Lib = WMVCoreLib();
  // A constant bitrate below 1000 is read as kbit/s: 128 becomes 128,000. A VBR value is a quality
  // and is passed unchanged.
  if (!AVBR && AWanted < 1000) AWanted *= 1000;
  const lwma_format Limits{16, int32_t(AChannels), int32_t(ARate)};
  lwma_config Config{};
  if (!Lib.SeletBestConfig(&Limits, AWanted, ALossless ? 1 : 0, &Config, AVBR ? 1 : 0))
    throw std::runtime_error("Failed to init codec");
  if (!Lib.lwma_writer_set_config(&Writer, &Config, &Limits)) throw std::runtime_error("fff");
}

// A codec or format that is not there, or a refused VBR setting, leaves the writer without a
// profile: BeginWriting then fails.
void TWMAOut::SetAudioProperties2(uint32_t AChannels, uint32_t ABits, int32_t AFormatIndex, int32_t ACodecIndex,
                                  bool AVBR, uint32_t ARate) {
  (void)ABits;
  const TWMVCoreLib& Lib = WMVCoreLib();
  if (ACodecIndex < 0 || std::size_t(ACodecIndex) >= Codecs().size()) return;
  // VBR needs the codec to list at least one VBR format.
  if (AVBR && Lib.lwma_enumerate_codec_formats(ACodecIndex, 1, nullptr, nullptr) == 0) return;
  const lwma_config Config{ACodecIndex, AFormatIndex};
  const lwma_format Input{16, int32_t(AChannels), int32_t(ARate)};
  lwma_format Format{};
  // The format index must exist for the codec before the configuration is handed to the writer.
  if (!Lib.lwma_config_get_properties(&Config, nullptr, &Format, nullptr)) return;
  Lib.lwma_writer_set_config(&Writer, &Config, &Input);
}

void TWMAOut::SetTags() {
  const TWMVCoreLib& Lib = WMVCoreLib();
  // Empty tags are skipped rather than written as empty text.
  const auto Set = [&](void (*Fn)(wma_writer*, const char*), const std::string& Text) {
    if (!Text.empty()) Fn(&Writer, Text.c_str());
  };
  Set(Lib.lwma_writer_set_author, FId3v2Tags.Artist());
  Set(Lib.lwma_writer_set_album, FId3v2Tags.Album());
  Set(Lib.lwma_writer_set_genre, FId3v2Tags.Genre());
  Set(Lib.lwma_writer_set_year, FId3v2Tags.Year());
  Set(Lib.lwma_writer_set_track, FId3v2Tags.Track());
  Set(Lib.lwma_writer_set_title, FId3v2Tags.Title());
  Set(Lib.lwma_writer_set_copyright, FId3v2Tags.Comment());
}

void TWMAOut::Prepare() {
  const TWMVCoreLib& Lib = WMVCoreLib();
  ErrorFlag = false;
  FCreated = false;
  if (FWideFileName.empty()) throw EAuException("File name is not assigned.");
  FInput->Init();
  std::error_code Ec;
  // The path is checked before the writer opens it: Made holds when nothing was there or it was a
  // regular file. FCreated is set only after a successful init, so a failed init deletes nothing.
  const auto Before = std::filesystem::status(FWideFileName, Ec);
  const bool Made = !std::filesystem::exists(Before) || std::filesystem::is_regular_file(Before);
  Lib.lwma_writer_init(&Writer, FWideFileName.c_str(), this, CallOnError);
  if (!Writer.Initialized) throw std::runtime_error(AuWithReason("Cannot create file", Writer.SystemError));
  FCreated = Made;
  const uint32_t Channels = FInput->Channels(), Bits = FInput->BitsPerSample(), Rate = FInput->SampleRate();
  FInputBits = Bits;
  if (FCodecIndex >= 0)
    SetAudioProperties2(Channels, Bits, FFormatIndex, FCodecIndex, FVBR || FLossless, Rate);
  else if (FVBR)
    SetAudioProperties(Channels, Bits, FVBRQuality, true, FLossless, Rate);
  else
    SetAudioProperties(Channels, Bits, FBitrate, false, FLossless, Rate);
  // About 80 ms of input: 2 channels × 16 bits × 44100 Hz / 100 = 14,112 bytes, already a whole
  // number of 4-byte frames.
  FBufSize = int32_t(uint64_t(Channels) * Bits * Rate / 100);
  const uint32_t Frame = Channels * (Bits / 8);
  if (Frame > 0) FBufSize -= FBufSize % int32_t(Frame);
  Buf.assign(std::size_t(FBufSize), 0);
  SetTags();
  if (Lib.lwma_writer_begin(&Writer) != 0)
    throw EAuException("Filed to set data writer, possible reason: required WMA codec not installed.");
  // An error the runtime reported while writing began (the header to a full disk) stays set:
  // the first DoOutput ends the run with it.
  EndOfStream = false;
}

bool TWMAOut::DoOutput(bool Abort) {
  // The run ends with the message the runtime's error left.
  if (ErrorFlag) throw EAuException(ExceptionMessage());
  if (!CanOutput) return true;
  if (Abort) return false;
  if (EndOfStream) {
    // The file is completed here, so that a failure of its last writes fails the run.
    WMVCoreLib().lwma_writer_free(&Writer);
    if (ErrorFlag) throw EAuException(ExceptionMessage());
    return false;
  }
  bool Eof = false;
  // The input may return less than asked; Eof makes the next call complete the file.
  const uint32_t Len = FInput->FillBuffer(Buf.data(), uint32_t(Buf.size()), Eof);
  EndOfStream = Eof;
  const uint8_t* Data = Buf.data();
  uint32_t Bytes = Len;
  // The encoder was configured for 16 bits. One-byte samples are scaled by 256, and wider ones
  // keep their top two bytes: a 24-bit 0x123456 shifts right by 8 to 0x1234.
  if (FInputBits != 16) {
    const unsigned Width = FInputBits / 8;
    const std::size_t Samples = Width ? Len / Width : 0;
    FPcm16.resize(Samples * 2);
    for (std::size_t I = 0; I < Samples; ++I) {
      const int32_t V = pcm::Read(Buf.data() + I * Width, Width);
      const auto S = int16_t(Width == 1 ? V * 256 : V >> (8 * (Width - 2)));
      // The 16-bit samples are stored in the machine's own byte order.
      std::memcpy(&FPcm16[I * 2], &S, 2);
    }
    Data = FPcm16.data();
    Bytes = uint32_t(FPcm16.size());
  }
  const int32_t Rc = WMVCoreLib().lwma_writer_write(&Writer, Data, Bytes);
  // A non-zero runtime status fails the run with its hex code, e.g. -1 shows as FFFFFFFF.
  if (Rc != 0) {
    char Code[16];
    std::snprintf(Code, sizeof Code, "%08X", uint32_t(Rc));
    throw EAuException(std::string("Failed to write data: ") + Code);
  }
  return true;
}

void TWMAOut::Done() {
  // The runtime's exceptions while freeing are swallowed, so the buffers are still released and
  // the file check still runs.
  if (FInput) FInput->Flush();
  try {
    WMVCoreLib().lwma_writer_free(&Writer);
  } catch (const std::exception&) {
  }
  Buf.clear();
  FPcm16.clear();
  // A failed run leaves no file of its own making behind, nor does a stopped one whose file
  // could not be completed.
  if ((RunFailed() || ErrorFlag) && FCreated) {
    std::error_code Ec;
    // Only a regular file is removed, and errors from the check and removal are ignored through
    // Ec.
    if (std::filesystem::is_regular_file(FWideFileName, Ec)) std::filesystem::remove(FWideFileName, Ec);
  }
  FCreated = false;
}
