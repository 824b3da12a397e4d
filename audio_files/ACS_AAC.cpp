#include "audio_files/ACS_AAC.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

const uint32_t kADTSRates[16] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050,
                                 16000, 12000, 11025, 8000,  7350,  0,     0,     0};

// A metadata text of the container ("" when there is none).
std::string Meta(const TMp4ffLib& ALib, int32_t (*AGet)(const mp4ff_t*, char**), const mp4ff_t* AHandle) {
  char* Value = nullptr;
  if (!AGet(AHandle, &Value) || !Value) return {};
  std::string Text(Value);
  ALib.mp4ff_free(Value);
  return Text;
}

// Copies a decoded frame's samples into Block: only the first of two channels when the frame
// is a mono source handed out twice.
void TakeSamples(std::vector<uint8_t>& ABlock, const void* ASamples, const NeAACDecFrameInfo& AInfo, unsigned AWidth,
                 bool AMono) {
  const auto* P = static_cast<const uint8_t*>(ASamples);
  if (!AMono) {
    ABlock.assign(P, P + std::size_t(AInfo.samples) * AWidth);
    return;
  }
  ABlock.resize(std::size_t(AInfo.samples / 2) * AWidth);
  for (std::size_t I = 0, N = AInfo.samples / 2; I < N; ++I)
    std::memcpy(&ABlock[I * AWidth], P + 2 * I * AWidth, AWidth);
}

// The channel configuration an AudioSpecificConfig gives (FAAD2's parse reports a mono one as
// stereo); 0 when it does not say.
unsigned ConfiguredChannels(const std::vector<uint8_t>& AConfig) {
  std::size_t Bit = 0;
  auto Take = [&](unsigned ACount) {
    unsigned V = 0;
    for (unsigned I = 0; I < ACount; ++I, ++Bit) {
      if (Bit / 8 >= AConfig.size()) return ~0u;
      V = V << 1 | ((AConfig[Bit / 8] >> (7 - Bit % 8)) & 1);
    }
    return V;
  };
  if (Take(5) == 31) Take(6);
  if (Take(4) == 15) Take(24);
  const unsigned Channels = Take(4);
  return Channels == ~0u ? 0 : Channels;
}

// FAAD2 hands out a mono stream as two equal channels, ready for parametric stereo (which the
// frame would say it carries): such a stream goes out as the mono it is.
bool MonoTwice(unsigned ASourceChannels, const NeAACDecFrameInfo& AInfo) {
  return ASourceChannels == 1 && AInfo.channels == 2 && AInfo.ps == 0;
}

// What changes when a file is written or replaced; "" when it cannot be known.
std::string FileIdentity(const std::string& APath) {
  struct stat St {};
  if (APath.empty() || ::stat(APath.c_str(), &St) != 0) return {};
  return std::to_string(St.st_dev) + ":" + std::to_string(St.st_ino) + ":" + std::to_string(St.st_size) + ":" +
         std::to_string(St.st_mtim.tv_sec) + "." + std::to_string(St.st_mtim.tv_nsec);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// MP4

TMP4In::~TMP4In() { BeforeDestruction(); }

uint32_t TMP4In::Bitrate() {
  OpenFile();
  return FBitrate;
}

uint32_t TMP4In::CBMP4Read(void* AUserData, void* ABuffer, uint32_t ALength) {
  try {
    const int64_t N = static_cast<TMP4In*>(AUserData)->FStream->Read(ABuffer, ALength);
    return N < 0 ? 0 : uint32_t(N);
  } catch (...) {
    return 0;
  }
}

uint32_t TMP4In::CBMP4Write(void* AUserData, void* ABuffer, uint32_t ALength) {
  try {
    const int64_t N = static_cast<TMP4In*>(AUserData)->FStream->Write(ABuffer, ALength);
    return N < 0 ? 0 : uint32_t(N);
  } catch (...) {
    return 0;
  }
}

uint32_t TMP4In::CBMP4Seek(void* AUserData, uint64_t APosition) {
  try {
    const int64_t At = static_cast<TMP4In*>(AUserData)->FStream->Seek(int64_t(APosition), TSeekOrigin::soBeginning);
    return At < 0 ? 0 : uint32_t(At);
  } catch (...) {
    return 0;
  }
}

uint32_t TMP4In::CBMP4Truncate(void*) { return 0; }

// The first track whose decoder configuration FAAD2 accepts as AAC.
int TMP4In::GetAACTrack() {
  const TMp4ffLib& Lib = Mp4ffLib();
  const int32_t Tracks = Lib.mp4ff_total_tracks(MP4Handle);
  for (int32_t T = 0; T < Tracks; ++T) {
    unsigned char* Config = nullptr;
    unsigned int Size = 0;
    if (Lib.mp4ff_get_decoder_config(MP4Handle, T, &Config, &Size) != 0 || !Config) continue;
    mp4AudioSpecificConfig Asc{};
    const bool Aac = FaadLib().NeAACDecAudioSpecificConfig(Config, Size, &Asc) == 0;
    if (Aac) {
      FConfig.assign(Config, Config + Size);
      FSourceChannels = ConfiguredChannels(FConfig);
    }
    Lib.mp4ff_free_decoder_config(Config);
    if (Aac) return T;
  }
  return -1;
}

// A fresh decoder on the track's configuration: at the start and at every seek.
void TMP4In::StartDecoder() {
  HDecoder = std::make_unique<TFaadDecoder>();
  unsigned long Rate = 0;
  unsigned char Channels = 0;
  if (FaadLib().NeAACDecInit2(HDecoder->Handle(), FConfig.data(), static_cast<unsigned long>(FConfig.size()), &Rate,
                              &Channels) < 0)
    throw EAuException("Error nitializing the decoder");
}

bool TMP4In::DecodeUnit() {
  const TMp4ffLib& Lib = Mp4ffLib();
  unsigned char* Data = nullptr;
  unsigned int Size = 0;
  if (!Lib.mp4ff_read_sample(MP4Handle, FTrack, FSampleId, &Data, &Size) || !Data)
    throw EAuException("Error reading data.");
  ++FSampleId;
  NeAACDecFrameInfo Info{};
  void* Samples = FaadLib().NeAACDecDecode(HDecoder->Handle(), &Info, Data, Size);
  Lib.mp4ff_free(Data);
  if (Info.error != 0 || (Info.samples > 0 && !Samples)) throw EAuException("Error reading data.");
  FBlock.clear();
  FBOffset = 0;
  if (Info.samples == 0) return false;
  if (FChan == 0) FMono = MonoTwice(FSourceChannels, Info);
  const unsigned Channels = FMono ? 1u : Info.channels;
  // A frame of another layout than the first would be handed out garbled.
  if (Info.channels == 0 || Info.samples % Info.channels != 0 || (FMono && Info.channels != 2) ||
      (FChan != 0 && Channels != FChan))
    throw EAuException("Error reading data.");
  TakeSamples(FBlock, Samples, Info, FBPS / 8, FMono);
  FDecoded += Info.samples / Info.channels;
  if (FChan == 0) {
    FChan = Channels;
    FSR = uint32_t(Info.samplerate);
    FBlockFrames = uint32_t(Info.samples / Info.channels);
  }
  return true;
}

void TMP4In::ReadTags() {
  const TMp4ffLib& Lib = Mp4ffLib();
  FCommonTags.Clear();
  FCommonTags.SetArtist(Meta(Lib, Lib.mp4ff_meta_get_artist, MP4Handle));
  FCommonTags.SetTitle(Meta(Lib, Lib.mp4ff_meta_get_title, MP4Handle));
  FCommonTags.SetAlbum(Meta(Lib, Lib.mp4ff_meta_get_album, MP4Handle));
  FCommonTags.SetYear(Meta(Lib, Lib.mp4ff_meta_get_date, MP4Handle));
  FCommonTags.SetGenre(Meta(Lib, Lib.mp4ff_meta_get_genre, MP4Handle));
  FCommonTags.SetTrack(Meta(Lib, Lib.mp4ff_meta_get_track, MP4Handle));
}

void TMP4In::Release() {
  HDecoder.reset();
  if (MP4Handle) Mp4ffLib().mp4ff_close(MP4Handle);
  MP4Handle = nullptr;
  FBlock.clear();
  FBOffset = 0;
  FConfig.clear();
  ReleaseSourceStream();
}

// The length is what the container's access units last, less those FAAD2 decodes before its
// first samples: running out of access units is the normal end of the data.
void TMP4In::OpenFile() {
  std::lock_guard Lock(OpenCS);
  if (FOpened > 0) return;
  FaadLib();
  const TMp4ffLib& Lib = Mp4ffLib();
  FValid = false;
  ClearTags();
  const std::string File = FStreamAssigned ? std::string() : FileIdentity(FWideFileName);
  if (!File.empty() && File == FRefusedFile) throw EAuException(FRefusedMessage);
  try {
    OpenSourceStream();
  } catch (const EAuException&) {
    throw EAuException("Failed to open stream");
  }
  try {
    cbs = {CBMP4Read, CBMP4Write, CBMP4Seek, CBMP4Truncate, this};
    HDecoder = std::make_unique<TFaadDecoder>();
    FBPS = HDecoder->Bits();
    MP4Handle = Lib.mp4ff_open_read(&cbs);
    if (!MP4Handle) {
      // Why, when it is not what the file holds (the helper not started, the file over its
      // allowance); a refusal that stands is kept for the next open of the same file.
      int32_t Lasting = 1;
      const char* Why = Lib.mp4ff_open_refusal(&Lasting);
      std::string Message = "Unable to open file.";
      if (Why && *Why) Message += std::string(" ") + Why;
      if (Lasting) {
        FRefusedFile = File;
        FRefusedMessage = Message;
      }
      throw EAuException(Message);
    }
    FTrack = GetAACTrack();
    if (FTrack < 0) throw EAuException("Unable to find correct AAC sound track in the MP4 file.");
    StartDecoder();
    FTimescale = uint32_t(std::max(0, Lib.mp4ff_time_scale(MP4Handle, FTrack)));
    FSamples = std::max(0, Lib.mp4ff_num_samples(MP4Handle, FTrack));
    FBitrate = Lib.mp4ff_get_avg_bitrate(MP4Handle, FTrack);
    // Rate and channels are those of the decoded frames (down-mixed, perhaps with SBR).
    FChan = 0;
    FSR = Lib.mp4ff_get_sample_rate(MP4Handle, FTrack);
    FSampleId = 0;
    FDecoded = 0;
    FDelay = 0;
    while (FSampleId < FSamples && !DecodeUnit()) ++FDelay;
    int64_t Frames = 0;
    if (FChan == 0) {
      FChan = Lib.mp4ff_get_channel_count(MP4Handle, FTrack);
    } else if (FTimescale > 0) {
      int64_t Units = 0;
      for (int32_t I = FDelay; I < FSamples; ++I)
        Units += std::max(0, Lib.mp4ff_get_sample_duration(MP4Handle, FTrack, I));
      Frames = int64_t(std::floor(double(Units) * FSR / FTimescale + 0.5));
    } else {
      Frames = int64_t(FSamples - FDelay) * FBlockFrames;
    }
    FValid = FSR != 0 && FChan != 0;
    FSize = FValid ? Frames * FChan * (FBPS / 8) : 0;
    CountFrames();
    ReadTags();
    FDiscard = 0;
    FPosition = 0;
  } catch (...) {
    Release();
    throw;
  }
  ++FOpened;
}

void TMP4In::CloseFile() {
  std::lock_guard Lock(OpenCS);
  if (FOpened == 0) return;
  Release();
  FOpened = 0;
}

void TMP4In::GetDataInternal(uint8_t*& ABuffer, uint32_t& ABytes) {
  ABuffer = nullptr;
  if (!FValid || !MP4Handle || ABytes == 0) {
    ABytes = 0;
    return;
  }
  while (FBOffset >= FBlock.size()) {
    if (FSampleId >= FSamples) {
      ABytes = 0;
      return;
    }
    try {
      DecodeUnit();
    } catch (const EAuException& E) {
      // What was decoded before the damage stands; the data ends here and says why.
      SetDamage(E.what());
      FSampleId = FSamples;
      FBlock.clear();
      FBOffset = 0;
      ABytes = 0;
      return;
    }
    const std::size_t Drop = std::min(FDiscard, FBlock.size());
    FBOffset = Drop;
    FDiscard -= Drop;
  }
  const uint32_t FrameBytes = FChan * (FBPS / 8);
  ABytes = uint32_t(std::min<std::size_t>(ABytes - ABytes % FrameBytes, FBlock.size() - FBOffset));
  ABuffer = FBlock.data() + FBOffset;
  FBOffset += ABytes;
}

// Exact to the frame. The decoder's output depends on everything decoded before (noise
// substitution draws from a running random sequence), so a seek decodes on to the frame, from
// where the data stands when it lies ahead, else from the first access unit again.
bool TMP4In::SeekInternal(int64_t& ASampleNum) {
  BufStart = 1;
  BufEnd = 0;
  const int64_t FrameBytes = int64_t(FChan) * (FBPS / 8);
  const int64_t Total = FrameBytes ? FSize / FrameBytes : 0;
  if (!MP4Handle || FSamples == 0 || Total == 0) return false;
  const int64_t Target = std::clamp<int64_t>(ASampleNum, 0, Total);
  const int64_t Left = int64_t(FBlock.size() - FBOffset) + int64_t(FDiscard);
  const int64_t Current = FDecoded - Left / FrameBytes;
  if (Target >= Current) {
    const int64_t Skip = (Target - Current) * FrameBytes;
    const int64_t InBlock = std::min<int64_t>(Skip, int64_t(FBlock.size() - FBOffset));
    FBOffset += std::size_t(InBlock);
    FDiscard += std::size_t(Skip - InBlock);
  } else {
    StartDecoder();
    FSampleId = 0;
    FDecoded = 0;
    FBlock.clear();
    FBOffset = 0;
    FDiscard = std::size_t(Target * FrameBytes);
  }
  ASampleNum = Target;
  return true;
}

// ---------------------------------------------------------------------------------------
// Raw AAC

TAACIn::~TAACIn() { BeforeDestruction(); }

uint32_t TAACIn::Bitrate() {
  OpenFile();
  return FBitrate;
}

void TAACIn::advance_buffer(int32_t ABytes) {
  b.file_offset += ABytes;
  b.bytes_consumed += ABytes;
  b.bytes_into_buffer = std::max(0, b.bytes_into_buffer - ABytes);
}

// Trailing tags end the audio: a buffer that begins with one is taken as the end.
void TAACIn::fill_buffer() {
  if (b.bytes_consumed <= 0) return;
  if (b.bytes_into_buffer > 0) std::memmove(b.buffer, b.buffer + b.bytes_consumed, std::size_t(b.bytes_into_buffer));
  b.bytes_consumed = 0;
  while (!b.at_eof && b.bytes_into_buffer < kInputSize) {
    const int64_t N = b.infile->Read(b.buffer + b.bytes_into_buffer, kInputSize - b.bytes_into_buffer);
    if (N <= 0)
      b.at_eof = true;
    else
      b.bytes_into_buffer += int32_t(N);
  }
  auto Begins = [this](const char* AId, int32_t ALength) {
    return b.bytes_into_buffer > ALength && std::memcmp(b.buffer, AId, std::size_t(ALength)) == 0;
  };
  if (Begins("TAG", 3) || Begins("LYRICSBEGIN", 11) || Begins("APETAGEX", 8)) {
    b.bytes_into_buffer = 0;
    b.at_eof = true;
  }
}

void TAACIn::Refill(int64_t AOffset) {
  b.bytes_into_buffer = 0;
  b.bytes_consumed = 0;
  b.at_eof = false;
  b.file_offset = AOffset;
  if (b.infile->Seek(AOffset, TSeekOrigin::soBeginning) != AOffset) {
    b.at_eof = true;
    return;
  }
  b.bytes_consumed = 1;  // makes fill_buffer read into the empty buffer
  b.bytes_into_buffer = 0;
  fill_buffer();
}

// The frames' lengths give the bitrate; a frame too short for its own header ends the scan.
void TAACIn::ScanADTS() {
  const uint32_t Rate = kADTSRates[(b.buffer[2] & 0x3C) >> 2];
  int64_t Frames = 0, Bytes = 0;
  for (;;) {
    fill_buffer();
    if (b.bytes_into_buffer < 7 || b.buffer[0] != 0xFF || (b.buffer[1] & 0xF6) != 0xF0) break;
    const int32_t Length = ((b.buffer[3] & 0x03) << 11) | (b.buffer[4] << 3) | (b.buffer[5] >> 5);
    if (Length < 7 || Length > b.bytes_into_buffer) break;
    ++Frames;
    Bytes += Length;
    advance_buffer(Length);
  }
  FBitrate =
      Frames ? uint32_t(std::trunc(8.0 * (double(Bytes) / (double(Frames) * 1000.0)) * (Rate / 1024.0) + 0.5)) : 0;
  Refill(FTagSize);
}

void TAACIn::ReadADIF() {
  const int Skip = (b.buffer[4] & 0x80) ? 9 : 0;
  if (b.bytes_into_buffer < 8 + Skip) return;
  const uint8_t* P = b.buffer + 4 + Skip;
  const uint32_t Bitrate = (uint32_t(P[0] & 0x0F) << 19) | (uint32_t(P[1]) << 11) | (uint32_t(P[2]) << 3) | (P[3] >> 5);
  FBitrate = uint32_t(std::trunc(Bitrate / 1000.0 + 0.5));
}

void TAACIn::ReadAACSamples(bool AOpening) {
  FBlock.clear();
  FBOffset = 0;
  while (FBlock.empty() && b.bytes_into_buffer > 0) {
    // The input ends inside an ADTS frame: the file was cut short.
    if (b.at_eof && b.bytes_into_buffer >= 7 && b.buffer[0] == 0xFF && (b.buffer[1] & 0xF6) == 0xF0 &&
        (((b.buffer[3] & 0x03) << 11) | (b.buffer[4] << 3) | (b.buffer[5] >> 5)) > b.bytes_into_buffer)
      throw EAuException("The AAC file is truncated");
    NeAACDecFrameInfo Info{};
    void* Samples =
        FaadLib().NeAACDecDecode(HDecoder->Handle(), &Info, b.buffer, static_cast<unsigned long>(b.bytes_into_buffer));
    if (Info.error != 0) throw EAuException(HDecoder->ErrorMessage(Info.error));
    // A decoder that neither consumes nor decodes would be asked again for ever.
    if (Info.bytesconsumed == 0 && Info.samples == 0) throw EAuException("Error reading data.");
    advance_buffer(int32_t(std::min<unsigned long>(Info.bytesconsumed, unsigned(b.bytes_into_buffer))));
    fill_buffer();
    if (Info.samples == 0 || !Samples) continue;
    if (AOpening) FMono = MonoTwice(FSourceChannels, Info);
    const unsigned Channels = FMono ? 1u : Info.channels;
    if (AOpening) {
      FChan = Channels;
      FSR = uint32_t(Info.samplerate);
    } else if (Channels != FChan) {
      throw EAuException("Error reading data.");
    }
    if (Info.channels == 0 || Info.samples % Info.channels != 0 || (FMono && Info.channels != 2))
      throw EAuException("Error reading data.");
    TakeSamples(FBlock, Samples, Info, FBPS / 8, FMono);
  }
}

void TAACIn::OpenFile() {
  std::lock_guard Lock(OpenCS);
  if (FOpened > 0) return;
  FaadLib();
  FValid = false;
  try {
    OpenSourceStream();
  } catch (const EAuException&) {
    throw EAuException("Failed to open stream");
  }
  try {
    b = TAACBuffer{};
    b.buffer = FInputBuffer.data();
    b.infile = FStream;
    FTagSize = 0;
    FBitrate = 0;
    Refill(0);
    if (b.bytes_into_buffer >= 10 && std::memcmp(b.buffer, "ID3", 3) == 0) {
      const uint8_t* S = b.buffer + 6;
      FTagSize =
          (int64_t(S[0] & 0x7F) << 21 | int64_t(S[1] & 0x7F) << 14 | int64_t(S[2] & 0x7F) << 7 | (S[3] & 0x7F)) + 10;
      if (b.buffer[5] & 0x10) FTagSize += 10;  // footer
      Refill(FTagSize);
    }
    HDecoder = std::make_unique<TFaadDecoder>();
    FBPS = HDecoder->Bits();
    FSourceChannels = 0;
    if (b.bytes_into_buffer >= 2 && b.buffer[0] == 0xFF && (b.buffer[1] & 0xF6) == 0xF0) {
      if (b.bytes_into_buffer >= 4) FSourceChannels = ((b.buffer[2] & 0x01) << 2) | (b.buffer[3] >> 6);
      ScanADTS();
    } else if (b.bytes_into_buffer >= 4 && std::memcmp(b.buffer, "ADIF", 4) == 0)
      ReadADIF();
    unsigned long Rate = 0;
    unsigned char Channels = 0;
    const long Used = b.bytes_into_buffer > 0
                          ? FaadLib().NeAACDecInit(HDecoder->Handle(), b.buffer,
                                                   static_cast<unsigned long>(b.bytes_into_buffer), &Rate, &Channels)
                          : -1;
    if (Used < 0) throw EAuException("Error nitializing the decoder");
    advance_buffer(int32_t(std::min<long>(Used, b.bytes_into_buffer)));
    fill_buffer();
    FSR = uint32_t(Rate);
    FChan = Channels;
    // The first decoded block corrects the format and is the first handed out.
    ReadAACSamples(true);
    FValid = FSR != 0 && FChan != 0;
    FSize = -1;
    CountFrames();
    FSeekable = false;
    FPosition = 0;
  } catch (...) {
    HDecoder.reset();
    FBlock.clear();
    ReleaseSourceStream();
    throw;
  }
  ++FOpened;
}

void TAACIn::CloseFile() {
  std::lock_guard Lock(OpenCS);
  if (FOpened == 0) return;
  HDecoder.reset();
  FBlock.clear();
  FBOffset = 0;
  FSeekable = true;
  ReleaseSourceStream();
  FOpened = 0;
}

void TAACIn::GetDataInternal(uint8_t*& ABuffer, uint32_t& ABytes) {
  ABuffer = nullptr;
  if (!FValid || !HDecoder || ABytes == 0) {
    ABytes = 0;
    return;
  }
  if (FBOffset >= FBlock.size()) {
    if (b.at_eof && b.bytes_into_buffer == 0) {
      ABytes = 0;
      return;
    }
    try {
      ReadAACSamples(false);
    } catch (const EAuException& E) {
      // What was decoded before the damage stands; the data ends here and says why.
      SetDamage(E.what());
      b.at_eof = true;
      b.bytes_into_buffer = 0;
      FBlock.clear();
      FBOffset = 0;
    }
  }
  const uint32_t FrameBytes = FChan * (FBPS / 8);
  ABytes = uint32_t(std::min<std::size_t>(ABytes - ABytes % FrameBytes, FBlock.size() - FBOffset));
  ABuffer = ABytes ? FBlock.data() + FBOffset : nullptr;
  FBOffset += ABytes;
}

bool TAACIn::SeekInternal(int64_t&) { return false; }
