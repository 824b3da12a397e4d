/*
 * Reads and writes WavPack through TWavpackDecoder and TWavpackEncoder. TWVIn's OpenFile builds
 * the decoder, reopening it with correction data for hybrid files, takes the format and byte size
 * from it and copies its tags. GetDataInternal then unpacks whole frames into 32-bit samples and
 * writes them out at the container width. TWVOut's Prepare initialises the input before the
 * target, then configures and starts the encoder. Each DoOutput packs up to 1024 frames and
 * carries a partial frame over to the next call; Finish flushes, tags and corrects the sample
 * count once, and Done runs it however the run ended.
 */
#include "audio_files/ACS_WavPack.h"

#include <cmath>
#include <cstring>

#include "audio_files/PcmSamples.h"
#include "platform/numeric/FloatToInt.h"

namespace {

// The source's name with the correction file's extension.
std::string CorrectionsName(const std::string& AName) {
  // Only a dot after the last slash starts an extension: "dir/song.wv" gives "dir/song.wvc", while
  // "a.b/song" gives "a.b/song.wvc".
  const auto Slash = AName.find_last_of('/');
  const auto Dot = AName.find_last_of('.');
  const bool HasExtension = Dot != std::string::npos && (Slash == std::string::npos || Dot > Slash);
  return (HasExtension ? AName.substr(0, Dot) : AName) + ".wvc";
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Reader

TWVIn::~TWVIn() { BeforeDestruction(); }

// A correction file this reader opened itself is dropped; the flag records whether the caller now
// supplies a stream.
void TWVIn::SetCorrectionsStream(TAuStream* AValue) {
  if (Busy || AValue == FCorrectionsStream) return;
  FOwnCorrections.reset();
  FCorrectionsStream = AValue;
  FCorrectionsStreamAssigned = AValue != nullptr;
}

std::string TWVIn::Cuesheet() {
  // OpenFile returns at once when the file is already open, so these accessors do real work only
  // on the first call.
  OpenFile();
  return FCueSheet;
}

bool TWVIn::Hybrid() {
  OpenFile();
  return FHybrid;
}

bool TWVIn::Lossless() {
  OpenFile();
  return FLossless;
}

const TId3v1Tags& TWVIn::Id3v1Tags() {
  OpenFile();
  return FId3v1Tags;
}

const TAPEv2Tags& TWVIn::APEv2Tags() {
  OpenFile();
  return FAPEv2Tags;
}

// A hybrid file is opened again with its correction data when that can be found and the
// library takes it; otherwise it is read from its lossy part alone.
void TWVIn::OpenDecoder() {
  // The first decoder reads the lossy part alone; its mode tells whether correction data matters
  // at all.
  FHybrid = false;
  FDecoder = std::make_unique<TWavpackDecoder>(FStream, nullptr, OPEN_TAGS);
  if ((FDecoder->Mode() & MODE_HYBRID) == 0) return;
  FHybrid = true;
  TAuStream* Corrections = FCorrectionsStreamAssigned ? FCorrectionsStream : nullptr;
  // A caller's corrections stream wins. The ".wvc" file beside the source is tried only when the
  // source was opened from a file name, and a file that cannot be opened just leaves the reader
  // lossy.
  if (Corrections == nullptr && !FStreamAssigned) {
    try {
      FOwnCorrections = std::make_unique<TAuFileStream>(CorrectionsName(FWideFileName), fmOpenRead | fmShareDenyWrite);
      Corrections = FOwnCorrections.get();
    } catch (const EAuException&) {
      FOwnCorrections.reset();
    }
  }
  if (Corrections == nullptr) return;
  // Both streams go back to their start before the second open, because the first decoder has
  // already read from the source.
  FDecoder.reset();
  FStream->SetPosition(0);
  Corrections->SetPosition(0);
  try {
    FDecoder = std::make_unique<TWavpackDecoder>(FStream, Corrections, OPEN_TAGS | OPEN_WVC);
  } catch (const EWavpackException&) {
    FOwnCorrections.reset();
    FStream->SetPosition(0);
    FDecoder = std::make_unique<TWavpackDecoder>(FStream, nullptr, OPEN_TAGS);
  }
}

void TWVIn::ReadTags() {
  FId3v1Tags.Clear();
  FAPEv2Tags.Clear();
  const int Mode = FDecoder->Mode();
  // Only one tag kind is read: APEv2 when the file has it, otherwise ID3v1. For each key the tag
  // set knows, the decoder is asked for that item, and empty answers are skipped.
  if (Mode & MODE_VALID_TAG) {
    if (Mode & MODE_APETAG) {
      for (int I = 0; I < FAPEv2Tags.GetIdCount(); ++I) {
        const std::string Key = FAPEv2Tags.GetId(I);
        const std::string Value = FDecoder->TagItem(Key);
        if (!Value.empty()) FAPEv2Tags.SetValue(Key, TTagValue::Wide(Value));
      }
    } else {
      for (int I = 0; I < FId3v1Tags.GetIdCount(); ++I) {
        const std::string Key = FId3v1Tags.GetId(I);
        const std::string Value = FDecoder->TagItem(Key);
        if (Value.empty()) continue;
        if (Key == "genre") {
          FId3v1Tags.SetGenre(Value);
        } else if (Key == "year" || Key == "track") {
          // Year and track are stored as numbers only when the whole text parses: "2003" becomes
          // 2003, while "2003/04" is dropped.
          char* End = nullptr;
          const long N = std::strtol(Value.c_str(), &End, 10);
          if (End && *End == 0) FId3v1Tags.SetValue(Key, TTagValue::Integer(N));
        } else {
          FId3v1Tags.SetValue(Key, TTagValue::Ansi(Value));
        }
      }
    }
  }
  // The common tags are filled from the APEv2 set, with year and track as text.
  FCommonTags.Clear();
  FCommonTags.SetArtist(FAPEv2Tags.Artist());
  FCommonTags.SetTitle(FAPEv2Tags.Title());
  FCommonTags.SetAlbum(FAPEv2Tags.Album());
  FCommonTags.SetGenre(FAPEv2Tags.Genre());
  FCommonTags.SetYear(FAPEv2Tags.GetAsString("Year"));
  FCommonTags.SetTrack(FAPEv2Tags.GetAsString("Track"));
}

void TWVIn::OpenFile() {
  std::lock_guard Lock(OpenCS);
  WavpackLib();
  // Only the first open does work. FOpened is raised only after every step succeeded, so a failed
  // open can be tried again.
  if (FOpened > 0) return;
  FValid = false;
  if (FStream == nullptr && FWideFileName.empty()) throw EAuException("File name is not assigned");
  ClearTags();
  OpenSourceStream();
  try {
    OpenDecoder();
    FLossless = (FDecoder->Mode() & MODE_LOSSLESS) != 0;
    FFloat = (FDecoder->Mode() & MODE_FLOAT) != 0;
    FChan = static_cast<uint32_t>(std::max(0, FDecoder->Channels()));
    FStoredBits = static_cast<uint32_t>(std::max(0, FDecoder->BitsPerSample()));
    FSR = FDecoder->SampleRate();
    // A file with no channels, no rate, or a bit depth outside 1..32 still opens but is marked
    // invalid; FBPS is then 0, so a known frame count gives FSize 0.
    FValid = FChan != 0 && FSR != 0 && FStoredBits >= 1 && FStoredBits <= 32;
    FBPS = FValid ? pcm::ContainerBytes(FStoredBits) * 8 : 0;
    FCueSheet = FDecoder->TagItem("Cuesheet");
    FSeekable = true;
    FPosition = 0;
    const int64_t Frames = FDecoder->Samples();
    // Size in output bytes: 1000 frames in stereo with a 2-byte container give 1000 * 2 * 2 = 4000
    // bytes; an unknown frame count gives -1.
    FSize = Frames < 0 ? -1 : Frames * (FBPS / 8) * FChan;
    CountFrames();
    ReadTags();
  } catch (...) {
    FDecoder.reset();
    FOwnCorrections.reset();
    ReleaseSourceStream();
    throw;
  }
  ++FOpened;
}

void TWVIn::CloseFile() {
  std::lock_guard Lock(OpenCS);
  if (FOpened == 0) return;
  FDecoder.reset();
  ReleaseSourceStream();
  FOwnCorrections.reset();
  FBuffer.clear();
  FOut.clear();
  FOpened = 0;
}

void TWVIn::GetDataInternal(uint8_t*& ABuffer, uint32_t& ABytes) {
  if (!Busy) throw EAuException("The Stream is not opened");
  ABuffer = nullptr;
  if (ABytes == 0) return;
  if (!FDecoder || !FValid) {
    ABytes = 0;
    return;
  }
  // The request is cut to the bytes left when the size is known, then to whole frames. With 2-byte
  // samples in stereo, 4098 bytes give 1024 frames, and the 2 spare bytes are not served.
  int64_t Want = ABytes;
  if (FSize >= 0 && Want > FSize - FPosition) Want = std::max<int64_t>(0, FSize - FPosition);
  const unsigned Width = FBPS / 8;
  const uint32_t FrameBytes = Width * FChan;
  const auto Frames = static_cast<uint32_t>(Want / FrameBytes);
  if (Frames == 0) {
    ABytes = 0;
    return;
  }
  // FBuffer holds one int32 per sample and only ever grows.
  if (FBuffer.size() < std::size_t(Frames) * FChan) FBuffer.resize(std::size_t(Frames) * FChan);
  const uint32_t Got = FDecoder->Unpack(FBuffer.data(), Frames);
  // ABytes now counts what was decoded; when nothing was decoded the call returns a null buffer
  // and 0 bytes.
  ABytes = Got * FrameBytes;
  if (Got == 0) {
    // Short of the announced length: the file is cut off or its blocks are broken.
    if (FSize > 0 && FPosition < FSize) {
      const std::string Why = FDecoder->ErrorMessage();
      SetDamage(Why.empty() ? "WavPack file is truncated" : Why);
    }
    return;
  }
  if (FOut.size() < ABytes) FOut.resize(ABytes);
  uint8_t* Out = FOut.data();
  const std::size_t Count = std::size_t(Got) * FChan;
  // In a float file each int32 carries the bit pattern of a float, which is copied out and clipped
  // to the container width. Integer samples are written at that width directly.
  if (FFloat) {
    for (std::size_t I = 0; I < Count; ++I, Out += Width) {
      float X;
      std::memcpy(&X, &FBuffer[I], sizeof X);
      pcm::Write(Out, Width, numeric::FloatToIntClipped(X, Width));
    }
  } else {
    for (std::size_t I = 0; I < Count; ++I, Out += Width) pcm::Write(Out, Width, FBuffer[I]);
  }
  ABuffer = FOut.data();
}

bool TWVIn::SeekInternal(int64_t& ASampleNum) {
  // The buffer is marked empty (start past end) before anything else, so even a refused seek drops
  // what was buffered.
  BufStart = 1;
  BufEnd = 0;
  // The decoder seeks by a 32-bit frame number, so negative targets and larger ones are refused.
  if (!FDecoder || ASampleNum < 0 || ASampleNum > 0xFFFFFFFFll) return false;
  return FDecoder->Seek(static_cast<uint32_t>(ASampleNum));
}

// ---------------------------------------------------------------------------------------
// Writer

TWVOut::~TWVOut() { Stop(false); }

// As in the reader: ignored while busy, and a correction file this writer opened itself is
// dropped.
void TWVOut::SetCorrectionsStream(TAuStream* AValue) {
  if (IsBusy() || AValue == FCorrectionsStream) return;
  FOwnCorrections.reset();
  FCorrectionsStream = AValue;
  FCorrectionsStreamAssigned = AValue != nullptr;
}

void TWVOut::Prepare() {
  WavpackLib();
  if (FStream == nullptr && FWideFileName.empty()) throw EAuException("File name is not assigned");
  FFinished = true;  // nothing to finish until the encoder has started
  // The input first: a source that cannot be read leaves no file behind.
  FInput->Init();
  OpenTargetStream();
  // Hybrid output gets a correction file beside the target only when the target is a named file
  // and the caller gave no stream. If that file cannot be created, the run goes on without
  // correction data.
  TAuStream* Corrections = FCorrectionsStreamAssigned ? FCorrectionsStream : nullptr;
  if (FHybridMode && Corrections == nullptr && !FStreamAssigned) {
    try {
      const std::string Name = CorrectionsName(FWideFileName);
      FOwnCorrections = std::make_unique<TAuFileStream>(Name, fmCreate | fmShareDenyWrite);
      CreatedBesideTarget(Name);
      Corrections = FOwnCorrections.get();
    } catch (const EAuException&) {
      FOwnCorrections.reset();
    }
  }
  FPackedFrames = 0;
  FBufferInStart = 0;
  FBits = FInput->BitsPerSample();
  FChannels = FInput->Channels();
  // The encoder exists before the format check, but FFinished is still true, so Done will not try
  // to flush it if the check throws.
  FEncoder = std::make_unique<TWavpackEncoder>(FStream, Corrections);
  if (FBits < 1 || FBits > 32 || FChannels == 0)
    throw EAuException("Wavpack file Init failed (error: \"" + std::to_string(FBits) + "-bit samples in " +
                       std::to_string(FChannels) + " channels are not supported\")");
  WavpackConfig Config{};
  Config.bits_per_sample = static_cast<int>(FBits);
  Config.bytes_per_sample = static_cast<int>((FBits + 7) / 8);
  Config.num_channels = static_cast<int>(FChannels);
  Config.sample_rate = static_cast<int32_t>(FInput->SampleRate());
  // The speakers of WAV order for the count, as the wavpack tool assigns them (5.1 for 6).
  Config.channel_mask = FChannels == 1 ? 4 : FChannels == 2 ? 3 : FChannels <= 18 ? (1 << FChannels) - 1 : 0x3FFFF;
  Config.flags = FCompressionLevel == wvclFast   ? CONFIG_FAST_FLAG
                 : FCompressionLevel == wvclHigh ? CONFIG_HIGH_FLAG
                                                 : CONFIG_VERY_HIGH_FLAG;
  if (FJointStereo) Config.flags |= CONFIG_JOINT_STEREO | CONFIG_JOINT_OVERRIDE;
  if (FHybridMode) {
    Config.bitrate = FBitrate;
    Config.flags |= CONFIG_HYBRID_FLAG | CONFIG_BITRATE_KBPS | CONFIG_CREATE_WVC | CONFIG_OPTIMIZE_WVC;
  }
  const int64_t FrameBytes = int64_t(Config.bytes_per_sample) * FChannels;
  const int64_t Size = FInput->Size();
  // The frame count is declared when the input size is known and fits below 0xFFFFFFFF: 1,000,000
  // bytes of 16-bit stereo give 250,000 frames. Otherwise -1 is stored and passed on as
  // 0xFFFFFFFF, and Finish corrects the count.
  FDeclaredFrames = Size >= 0 && Size / FrameBytes < 0xFFFFFFFFll ? Size / FrameBytes : -1;
  if (!FEncoder->SetConfiguration(Config, static_cast<uint32_t>(FDeclaredFrames)) || !FEncoder->PackInit())
    throw EAuException("Wavpack file Init failed (error: \"" + FEncoder->ErrorMessage() + "\")");
  // Only from here on does the encoder have something to finish. FBufferIn holds the 1024 frames
  // one read asks for, plus a carried-over remainder that is always shorter than one frame.
  FFinished = false;
  FBufferIn.assign(std::size_t(FrameBytes) * 1025, 0);
}

bool TWVOut::DoOutput(bool AAbort) {
  if (!CanOutput || AAbort) return false;
  const unsigned Width = (FBits + 7) / 8;
  const uint32_t FrameBytes = Width * FChannels;
  uint8_t* Data = nullptr;
  // Up to 1024 frames are asked for; an empty answer ends the run through Finish.
  uint32_t Got = 1024 * FrameBytes;
  FInput->GetData(Data, Got);
  if (Got == 0) {
    Finish();
    return false;
  }
  // New bytes go after the carried-over partial frame. Whole frames are widened to int32 and
  // packed, and the remainder moves to the front. With 6-byte frames, 2 bytes carried and 6140
  // bytes read give 6142 bytes: 1023 frames, with 4 bytes carried on.
  std::memcpy(FBufferIn.data() + FBufferInStart, Data, Got);
  const uint32_t Total = FBufferInStart + Got;
  const uint32_t Frames = Total / FrameBytes;
  FBufferOut.resize(std::size_t(Frames) * FChannels);
  const uint8_t* In = FBufferIn.data();
  for (std::size_t I = 0; I < FBufferOut.size(); ++I, In += Width) FBufferOut[I] = pcm::Read(In, Width);
  if (!FEncoder->Pack(FBufferOut.data(), Frames)) throw EWavpackException(EncoderFailure());
  FPackedFrames += Frames;
  FBufferInStart = Total - Frames * FrameBytes;
  std::memmove(FBufferIn.data(), FBufferIn.data() + Frames * FrameBytes, FBufferInStart);
  return true;
}

// The library's error, with the system's reason when the stream refused a block.
std::string TWVOut::EncoderFailure() const { return AuWithReason(FEncoder->ErrorMessage(), FEncoder->WriteError()); }

void TWVOut::Finish() {
  // Runs once per run, and not at all before the encoder has started.
  if (FFinished || !FEncoder) return;
  FFinished = true;
  if (!FEncoder->Flush()) throw EWavpackException(EncoderFailure());
  bool Tagged = false;
  // Only non-empty text values become tag items. The tag is written only if at least one item or a
  // cuesheet was added.
  for (int I = 0; I < FAPEv2Tags.GetIdCount(); ++I) {
    const std::string Key = FAPEv2Tags.GetId(I);
    const TTagValue Value = FAPEv2Tags.GetValue(Key);
    if (!Value.IsText() || Value.Text().empty()) continue;
    FEncoder->AppendTagItem(Key, Value.Text());
    Tagged = true;
  }
  if (!FCuesheet.empty()) {
    FEncoder->AppendTagItem("Cuesheet", FCuesheet);
    Tagged = true;
  }
  if (Tagged && !FEncoder->WriteTag()) throw EWavpackException(EncoderFailure());
  // The first block's count is rewritten when it differs from what was packed, which covers every
  // run whose count was declared as -1.
  if ((FDeclaredFrames != FPackedFrames) && !FEncoder->UpdateNumSamples())
    throw EWavpackException(
        AuWithReason("Unable to update the WavPack-stream's sample count!", FEncoder->WriteError()));
}

void TWVOut::Done() {
  // A stopped run keeps what was packed, as a complete file, or fails.
  bool Failed = false;
  if (FEncoder) {
    try {
      Finish();
    } catch (const std::exception& E) {
      // An earlier failure keeps its own message; otherwise this error makes the run fail. The
      // encoder and the streams are released in both cases.
      Failed = !RunFailed();
      if (Failed) SetExceptionMessage(E.what());
    }
  }
  FEncoder.reset();
  FBufferIn.clear();
  FBufferOut.clear();
  FOwnCorrections.reset();
  ReleaseTargetStream(Failed);
  FInput->Flush();
}
