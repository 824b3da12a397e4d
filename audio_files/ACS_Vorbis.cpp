/*
 * Reads and writes Ogg Vorbis through the vorbisfile, libvorbis and libogg calls reached by
 * VorbisLib(). TVorbisIn feeds vorbisfile from its source stream through callbacks, takes the
 * comments and format in OpenFile, and decodes 16-bit samples into buf, which GetDataInternal
 * hands out in WAV channel order; seeks use its own raw-seek bisection. TVorbisOut scales its
 * input's integer samples to floats for the encoder and writes each page as it comes; an appended
 * link gets a serial number no page of the file uses. OpenFile runs before the other reader calls,
 * and Prepare before DoOutput, with Done clearing whatever InitVorbis set up.
 */
#include "audio_files/ACS_Vorbis.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <set>

#include <unistd.h>

#include "audio_files/PcmSamples.h"
#include "audio_files/VorbisChannels.h"
#include "audio_files/VorbisComments.h"

namespace {

// Thrown for every failed writer setup, not only a bitrate the encoder refuses: a sample width
// outside 8 to 32 bits ends up here too.
const char* const kSetupFailed = "Vorbis codec setup with the requested bitrate failed. Try a lower bitrate.";
// Output of one run keeps the first link's rate and channels, so a chained file that changes
// format ends with this reason.
const char* const kOtherLink = "the next link of the chained file has another sample rate or channel count";

// vorbisfile's codes in words.
std::string OggError(int ACode) {
  // OV_FALSE and OV_EOF both read as truncation; any code not listed comes back as its number.
  switch (ACode) {
    case OV_EREAD: return "the file could not be read";
    case OV_EFAULT: return "internal decoder error";
    case OV_EIMPL: return "it uses a feature the decoder does not support";
    case OV_EINVAL: return "invalid request";
    case OV_ENOTVORBIS: return "not an Ogg Vorbis file";
    case OV_EBADHEADER: return "the Vorbis headers are damaged";
    case OV_EVERSION: return "unsupported Vorbis version";
    case OV_ENOTAUDIO: return "the stream holds no audio";
    case OV_EBADPACKET: return "a damaged packet";
    case OV_EBADLINK: return "a damaged link in the stream";
    case OV_ENOSEEK: return "the stream cannot seek";
    case OV_FALSE:
    case OV_EOF: return "the file is truncated";
    default: return "error " + std::to_string(ACode);
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Reader

TVorbisIn::TVorbisIn() : buf(kBufferSize) {}

TVorbisIn::~TVorbisIn() { BeforeDestruction(); }

size_t TVorbisIn::ReadFunc(void* APtr, size_t ASize, size_t ACount, void* ASource) {
  // Exceptions must not cross into the C library, so any failure, like a read of zero or fewer
  // bytes, is returned as 0, which vorbisfile takes as the end of the data.
  auto* Self = static_cast<TVorbisIn*>(ASource);
  try {
    const int64_t N = Self->FStream->Read(APtr, static_cast<int64_t>(ASize * ACount));
    return N > 0 ? static_cast<size_t>(N) : 0;
  } catch (...) {
    return 0;
  }
}

// vorbisfile takes fseek's convention: 0 on success, -1 when the source cannot seek.
int TVorbisIn::SeekFunc(void* ASource, ogg_int64_t AOffset, int AWhence) {
  auto* Self = static_cast<TVorbisIn*>(ASource);
  // A source marked unseekable refuses every seek, so vorbisfile opens it without seeking to the
  // end for links or length.
  if (!Self->FSeekable) return -1;
  try {
    // Any whence other than SEEK_CUR and SEEK_END is taken as from the beginning.
    const TSeekOrigin Origin = AWhence == SEEK_CUR   ? TSeekOrigin::soCurrent
                               : AWhence == SEEK_END ? TSeekOrigin::soEnd
                                                     : TSeekOrigin::soBeginning;
    // Only a negative position from Seek counts as failure.
    return Self->FStream->Seek(AOffset, Origin) < 0 ? -1 : 0;
  } catch (...) {
    return -1;
  }
}

long TVorbisIn::TellFunc(void* ASource) {
  try {
    // An exception becomes -1 rather than leaving the C library through this callback.
    return static_cast<long>(static_cast<TVorbisIn*>(ASource)->FStream->GetPosition());
  } catch (...) {
    return -1;
  }
}

const TVorbisTags& TVorbisIn::Comments() {
  // Each of these accessors opens the file first, so the values are those OpenFile read; an open
  // that is already done returns at once.
  OpenFile();
  return FComments;
}

int32_t TVorbisIn::MaxBitrate() {
  OpenFile();
  return FMaxBitrate;
}

int32_t TVorbisIn::NominalBitrate() {
  OpenFile();
  return FNominalBitrate;
}

int32_t TVorbisIn::MinBitrate() {
  OpenFile();
  return FMinBitrate;
}

int32_t TVorbisIn::BitStreams() {
  std::lock_guard Lock(DataCS);
  // Reports 0 unless a run is busy with an open decoder on a seekable source.
  if (!Busy || !FDecoderOpen || !VorbisLib().ov_seekable(&VFile)) return 0;
  return static_cast<int32_t>(VorbisLib().ov_streams(&VFile));
}

int32_t TVorbisIn::CurrentBitStream() {
  std::lock_guard Lock(DataCS);
  if (!Busy || !FDecoderOpen || !VorbisLib().ov_seekable(&VFile)) return -1;
  return VFile.current_link;
}

void TVorbisIn::SetCurrentBitStream(int32_t AValue) {
  std::lock_guard Lock(DataCS);
  // The link's first frame is the sum of the lengths of the links before it: links of 1000 and
  // 2000 frames put link 2 at frame 3000, and Seek takes that relative to FStartSample.
  if (AValue < 0 || AValue >= BitStreams()) return;
  const TVorbisLib& Lib = VorbisLib();
  int64_t Start = 0;
  for (int32_t I = 0; I < AValue; ++I) Start += Lib.ov_pcm_total(&VFile, I);
  Seek(Start - FStartSample);
}

int32_t TVorbisIn::InstantBitRate() {
  std::lock_guard Lock(DataCS);
  if (!Busy || !FDecoderOpen) return 0;
  return static_cast<int32_t>(VorbisLib().ov_bitrate_instant(&VFile));
}

void TVorbisIn::OpenFile() {
  std::lock_guard Lock(OpenCS);
  const TVorbisLib& Lib = VorbisLib();
  // Opens are counted: a call while open does nothing, and only CloseFile sets the count back to
  // 0.
  if (FOpened > 0) return;
  // FValid starts true and is cleared by any failure below, including a format with no channels or
  // no rate.
  FValid = true;
  ClearTags();
  FComments.Clear();
  try {
    OpenSourceStream();
  } catch (const EAuException&) {
    // The stream's own reason is replaced by a generic message.
    FValid = false;
    throw EAuException("Failed to open stream");
  }
  // The stream is closed here, not through vorbisfile.
  const ov_callbacks Callbacks = {ReadFunc, SeekFunc, nullptr, TellFunc};
  // Either call clears the record itself when it fails: nothing is left for ov_clear.
  int Result = Lib.ov_test_callbacks(this, &VFile, nullptr, 0, Callbacks);
  if (Result == 0) {
    Result = Lib.ov_test_open(&VFile);
    if (Result != 0) std::memset(&VFile, 0, sizeof VFile);
  }
  // The source stream is released before throwing, so FOpened stays 0 and nothing is left open.
  if (Result != 0) {
    FValid = false;
    ReleaseSourceStream();
    throw EAuException("Failed to open an ogg file: " + OggError(Result));
  }
  // From here on CloseFile must pass the record to ov_clear.
  FDecoderOpen = true;

  // Only six text fields are copied; keys match case-insensitively, others such as the ReplayGain
  // fields are dropped, and a repeated key keeps its last value.
  FComments.Clear();
  if (vorbis_comment* C = Lib.ov_comment(&VFile, -1)) {
    for (int I = 0; I < C->comments; ++I) {
      // Entries are taken by their stored length, not up to a zero byte; null entries and negative
      // lengths are skipped.
      if (C->user_comments[I] == nullptr || C->comment_lengths[I] < 0) continue;
      const std::string Entry(C->user_comments[I], static_cast<std::size_t>(C->comment_lengths[I]));
      std::string Name = GetLeftOf('=', Entry);
      std::transform(Name.begin(), Name.end(), Name.begin(), [](unsigned char ACh) { return std::tolower(ACh); });
      const std::string Value = GetRightOf('=', Entry);
      if (Name == "artist")
        FComments.SetArtist(Value);
      else if (Name == "album")
        FComments.SetAlbum(Value);
      else if (Name == "title")
        FComments.SetTitle(Value);
      else if (Name == "date")
        FComments.SetDate(Value);
      else if (Name == "genre")
        FComments.SetGenre(Value);
      else if (Name == "tracknumber")
        FComments.SetTrack(Value);
    }
  }
  CommonTagsFromComments(FComments, FCommonTags);

  const vorbis_info* Info = Lib.ov_info(&VFile, -1);
  // Negative counts from the library become 0, which marks the file invalid below.
  FChan = Info ? static_cast<uint32_t>(std::max(0, Info->channels)) : 0;
  FSR = Info ? static_cast<uint32_t>(std::max(0L, Info->rate)) : 0;
  // ov_read is always asked for 16-bit words, whatever the source.
  FBPS = 16;
  FMaxBitrate = Info ? static_cast<int32_t>(Info->bitrate_upper) : 0;
  FNominalBitrate = Info ? static_cast<int32_t>(Info->bitrate_nominal) : 0;
  FMinBitrate = Info ? static_cast<int32_t>(Info->bitrate_lower) : 0;
  if (FChan == 0 || FSR == 0) FValid = false;
  // LinkFormats needs FChan and FSR set first; TruncatedTail reads the stream and puts its
  // position back before vorbisfile reads on.
  LinkFormats();
  FTruncated = TruncatedTail();
  // -1 means no link yet, so the first read is not compared with an earlier link.
  cursec = -1;
  FEndReached = false;
  CountFrames();
  ++FOpened;
}

// The length is that of the links in the first link's rate and channels, up to the first
// link in another format: reading stops there. An unseekable source has no known length.
void TVorbisIn::LinkFormats() {
  const TVorbisLib& Lib = VorbisLib();
  FLinkBreak = false;
  if (!Lib.ov_seekable(&VFile)) {
    FSize = -1;
    return;
  }
  int64_t Frames = 0;
  const long Links = Lib.ov_streams(&VFile);
  // vorbisfile leaves a chain whose links differ in format positioned in its last link.
  if (Links > 1) Lib.ov_raw_seek(&VFile, 0);
  // Stereo 44100 Hz links of 1000 and 500 frames followed by a mono link give 1500 frames, FSize
  // 6000 bytes and FLinkBreak set.
  for (long I = 0; I < Links; ++I) {
    const vorbis_info* Info = Lib.ov_info(&VFile, static_cast<int>(I));
    if (!Info || uint32_t(std::max(0, Info->channels)) != FChan || uint32_t(std::max(0L, Info->rate)) != FSR) {
      FLinkBreak = true;
      break;
    }
    const int64_t N = Lib.ov_pcm_total(&VFile, static_cast<int>(I));
    // A link with no known length stops the count there without marking a break.
    if (N < 0) break;
    Frames += N;
  }
  FSize = Frames * 2 * FChan;
}

// A file that was cut off does not end with a whole page flagged as the end of its stream.
bool TVorbisIn::TruncatedTail() {
  if (!FSeekable || !VorbisLib().ov_seekable(&VFile)) return false;
  const int64_t Size = FStream->GetSize();
  const int64_t At0 = FStream->GetPosition();
  if (Size <= 0 || At0 < 0) return false;
  // The last 65536 + 282 bytes hold more than one Ogg page can take (27 + 255 header bytes and at
  // most 255 × 255 body bytes), so the final page starts inside them.
  const int64_t From = std::max<int64_t>(0, Size - 65536 - 282);
  std::vector<uint8_t> Tail(static_cast<std::size_t>(Size - From));
  const bool Read = FStream->Seek(From, TSeekOrigin::soBeginning) == From &&
                    FStream->Read(Tail.data(), int64_t(Tail.size())) == int64_t(Tail.size());
  // vorbisfile goes on reading where it left the source.
  FStream->Seek(At0, TSeekOrigin::soBeginning);
  // A tail that cannot be read is not called truncated.
  if (!Read) return false;
  // Scans backward from the last place a 27-byte header fits; the last "OggS" found is taken as
  // the final page.
  for (std::size_t At = Tail.size() >= 27 ? Tail.size() - 27 + 1 : 0; At-- > 0;) {
    if (std::memcmp(&Tail[At], "OggS", 4) != 0) continue;
    // Byte 26 is the segment count and the lacing values follow the 27-byte header; their sum is
    // the body length.
    const std::size_t Segments = Tail[At + 26];
    // A lacing table that runs past the end of the file means a cut page.
    if (At + 27 + Segments > Tail.size()) return true;
    std::size_t Body = 0;
    for (std::size_t I = 0; I < Segments; ++I) Body += Tail[At + 27 + I];
    // Whole only if that page ends exactly at the file's end and has the end-of-stream flag, bit 4
    // of byte 5: a last page at 1000 with lacing 255 and 10 ends at 1000 + 27 + 2 + 265 = 1294, so
    // a 1294-byte file with the flag set is whole.
    return At + 27 + Segments + Body != Tail.size() || (Tail[At + 5] & 4) == 0;
  }
  // A tail with no page start at all counts as truncated.
  return true;
}

// The data ends early; what was decoded stands and the run says why.
void TVorbisIn::EndOfData(const std::string& AWhy) {
  FEndReached = true;
  SetDamage("Failed to read an ogg file: " + AWhy);
}

void TVorbisIn::CloseFile() {
  std::lock_guard Lock(OpenCS);
  if (FOpened == 0) return;
  // ov_clear only after a successful open: a failed one left nothing for it.
  if (FDecoderOpen) VorbisLib().ov_clear(&VFile);
  FDecoderOpen = false;
  ReleaseSourceStream();
  FOpened = 0;
}

void TVorbisIn::GetDataInternal(uint8_t*& ABuffer, uint32_t& ABytes) {
  if (!Busy) throw EAuException("The Stream is not opened");
  // BufStart and BufEnd are 1-based and inclusive; BufStart greater than BufEnd means empty, and
  // only then is buf refilled from its start.
  if (BufEnd < BufStart) {
    BufStart = 1;
    BufEnd = 0;
    const TVorbisLib& Lib = VorbisLib();
    const uint8_t* Map = VorbisChannelOfWav(FChan);
    const uint32_t FrameBytes = 2 * FChan;
    // Fills until the end is reached or less than one frame of room is left; each ov_read may
    // return fewer bytes than asked.
    while (!FEndReached && FDecoderOpen && BufEnd + FrameBytes <= kBufferSize) {
      int Link = cursec;
      // Asks for little-endian (0), 16-bit (2), signed (1) samples; Link receives the link the
      // data came from.
      const long N = Lib.ov_read(&VFile, reinterpret_cast<char*>(buf.data()) + BufEnd,
                                 static_cast<int>(kBufferSize - BufEnd), 0, 2, 1, &Link);
      // A hole is a gap in the data (lost or damaged pages); decoding goes on after it.
      if (N == OV_HOLE) continue;
      if (N < 0) {
        EndOfData(OggError(static_cast<int>(N)));
        break;
      }
      // N == 0 is the end of the data; a file found truncated at open reports it as damage.
      if (N == 0) {
        if (FTruncated) EndOfData(OggError(OV_EOF));
        FEndReached = true;
        break;
      }
      // A new link is checked against the first link's format, and a change ends the run before
      // its samples are added.
      if (Link != cursec && cursec >= 0) {
        const vorbis_info* Info = Lib.ov_info(&VFile, -1);
        if (!Info || uint32_t(std::max(0, Info->channels)) != FChan || uint32_t(std::max(0L, Info->rate)) != FSR) {
          EndOfData(kOtherLink);
          break;
        }
      }
      cursec = Link;
      // Each frame is rewritten so WAV channel C takes Vorbis channel Map[C]; no reordering is
      // done when Map is null.
      if (Map) {
        int16_t* F = reinterpret_cast<int16_t*>(buf.data() + BufEnd);
        int16_t Vorbis[8];
        for (long At = 0; At + long(FrameBytes) <= N; At += FrameBytes, F += FChan) {
          std::memcpy(Vorbis, F, FrameBytes);
          for (uint32_t C = 0; C < FChan; ++C) F[C] = Vorbis[Map[C]];
        }
      }
      BufEnd += static_cast<uint32_t>(N);
      // Output is cut at the known length: with FSize 6000, FPosition 5000 and 1500 bytes decoded,
      // BufEnd becomes 1000.
      if (FSize > 0 && FPosition + BufEnd >= FSize) {
        BufEnd = static_cast<uint32_t>(std::max<int64_t>(0, FSize - FPosition));
        // Reaching the length is where a format change or a truncated tail is reported.
        if (FLinkBreak) EndOfData(kOtherLink);
        if (FTruncated) EndOfData(OggError(OV_EOF));
        if (BufEnd == 0) FEndReached = true;
        break;
      }
    }
  }
  // Bytes left from 1-based BufStart to BufEnd inclusive.
  uint32_t Have = BufEnd + 1 - BufStart;
  if (BufEnd < BufStart) Have = 0;
  uint32_t Want = std::min(ABytes, Have);
  // Whole samples only: with 4-byte frames, 1023 bytes wanted hand out 1020.
  if (FSampleSize > 0) Want -= Want % FSampleSize;
  // The pointer is into buf and stays valid until the next refill overwrites it.
  ABuffer = buf.data() + BufStart - 1;
  ABytes = Want;
  BufStart += Want;
}

bool TVorbisIn::SeekInternal(int64_t& ASampleNum) {
  OpenFile();
  // The frame that would have come next: a failed seek goes back there.
  const int64_t Was = FStartSample + (FSampleSize > 0 ? FPosition / int64_t(FSampleSize) : 0);
  const bool WasAtEnd = FEndReached;
  // Emptying the buffer drops decoded data, so reading resumes where the seek lands.
  BufStart = 1;
  BufEnd = 0;
  FEndReached = false;
  if (FDecoderOpen && SeekExactly(ASampleNum)) return true;
  // When both seeks fail, the run ends with damage and the call reports false.
  if (FDecoderOpen && SeekExactly(Was))
    FEndReached = WasAtEnd;
  else
    EndOfData("after a failed seek there is no page to go on from");
  return false;
}

// vorbisfile's exact seek starts with its page seek, whose bisection can end holding a page
// it has already let go of (when a link holds pages of another stream) and then feed that
// page to the stream: a crafted file crashes it there. Its raw seek takes no such step, so
// the bisection is done here with raw seeks, inside the frame's link, down to a page shortly
// before the frame; decoding goes on from there to the frame.
bool TVorbisIn::SeekExactly(int64_t AFrame) {
  const TVorbisLib& Lib = VorbisLib();
  // Works only on a seekable source whose per-link offset and info tables are present.
  if (!Lib.ov_seekable(&VFile) || VFile.links < 1 || !VFile.offsets || !VFile.dataoffsets || !VFile.vi) return false;
  const int64_t Total = Lib.ov_pcm_total(&VFile, -1);
  // A frame equal to Total is allowed and means the very end.
  if (AFrame < 0 || AFrame > Total) return false;
  int Link = 0;
  int64_t LinkStart = 0;
  // Finds the link holding the frame: links of 1000 and 2000 frames put frame 1500 in link 1, and
  // frame 3000 is the end.
  for (;; ++Link) {
    const int64_t Length = Lib.ov_pcm_total(&VFile, Link);
    if (Length < 0) return false;
    if (AFrame < LinkStart + Length) break;
    if (Link + 1 == VFile.links) {
      if (AFrame > LinkStart + Length) return false;
      FEndReached = true;  // at the very end
      return true;
    }
    LinkStart += Length;
  }
  const int Channels = VFile.vi[Link].channels;
  if (Channels <= 0) return false;

  // Lo is a raw position known to land in the link at or before the frame. At a link's
  // first page the library may count from a little before the link's start.
  int64_t LastSeek = -1;
  // Succeeds only if the raw seek stays in the frame's link and lands at or before the frame;
  // LastSeek records where the library was left.
  const auto Land = [&](int64_t AAt, int64_t& AReached) {
    LastSeek = AAt;
    if (Lib.ov_raw_seek(&VFile, AAt) != 0 || VFile.current_link != Link) return false;
    AReached = Lib.ov_pcm_tell(&VFile);
    return AReached >= 0 && AReached <= AFrame;
  };
  // Lo starts at the link's first audio byte and Hi at the next link's start.
  int64_t Lo = VFile.dataoffsets[Link], Hi = VFile.offsets[Link + 1];
  int64_t Reached = 0;
  if (!Land(Lo, Reached)) return false;
  // The bisection stops within about a second of samples (at least 4096 frames) of the target,
  // when the byte range drops to 8192 or less, or after 64 steps.
  const int64_t CloseEnough = std::max<int64_t>(4096, VFile.vi[Link].rate);  // about a second to decode
  for (int Step = 0; Step < 64 && AFrame - Reached > CloseEnough && Hi - Lo > 8192; ++Step) {
    const int64_t Mid = Lo + (Hi - Lo) / 2;
    int64_t At = 0;
    if (Land(Mid, At)) {
      Lo = Mid;
      Reached = At;
    } else {
      Hi = Mid;
    }
  }
  // Lands again at Lo if the last probe went elsewhere, so decoding starts from the best position
  // found.
  if (LastSeek != Lo && !Land(Lo, Reached)) return false;

  cursec = Link;
  // Decodes and drops whole frames up to the target, at most a buffer at a time and never asking
  // past it.
  while (Reached < AFrame) {
    const int64_t Want = std::min<int64_t>(kBufferSize / (2 * Channels), AFrame - Reached) * 2 * Channels;
    const long N = Lib.ov_read(&VFile, reinterpret_cast<char*>(buf.data()), static_cast<int>(Want), 0, 2, 1, &cursec);
    if (N == OV_HOLE) continue;
    // Fails if a read fails or crosses into another link.
    if (N <= 0 || VFile.current_link != Link) return false;
    Reached = Lib.ov_pcm_tell(&VFile);
  }
  // Only an exact landing counts.
  return Reached == AFrame;
}

// ---------------------------------------------------------------------------------------
// Writer

int32_t VorbisBitrateToInt(TVorbisBitRate ARate) {
  static const int32_t kRates[] = {-1,     24000,  32000,  45000,  48000,  56000,  64000,  80000,  96000,
                                   112000, 128000, 144000, 160000, 192000, 224000, 256000, 320000, 499000};
  // The table is indexed by the enum's value; its -1 entry is what ManagedRates reads as an unset
  // minimum.
  return kRates[ARate];
}

TVorbisOut::~TVorbisOut() { Stop(false); }

// Nominal >= minimum and maximum >= nominal; an automatic maximum stays unlimited.
void TVorbisOut::SetDesiredNominalBitrate(TVorbisBitRate AValue) {
  FDesiredNominalBitrate = AValue;
  // A maximum of 128000 with nominal set to 192000 becomes 192000; choosing an automatic nominal
  // rate also makes the maximum automatic.
  if (AValue < FMinimumBitrate) FMinimumBitrate = AValue;
  if (FDesiredMaximumBitrate != brAutoSelect && FDesiredMaximumBitrate < AValue) FDesiredMaximumBitrate = AValue;
  if (AValue == brAutoSelect) FDesiredMaximumBitrate = brAutoSelect;
}

void TVorbisOut::SetDesiredMaximumBitrate(TVorbisBitRate AValue) {
  // Ignored while the nominal rate is automatic; a maximum below the nominal is refused.
  if (FDesiredNominalBitrate == brAutoSelect) return;
  if (AValue == brAutoSelect || AValue >= FDesiredNominalBitrate) FDesiredMaximumBitrate = AValue;
}

void TVorbisOut::SetMinimumBitrate(TVorbisBitRate AValue) {
  // A minimum above the nominal rate is refused.
  if (AValue <= FDesiredNominalBitrate) FMinimumBitrate = AValue;
}

TVorbisOut::TManagedRates TVorbisOut::ManagedRates() const {
  const int32_t Nominal = VorbisBitrateToInt(FDesiredNominalBitrate);
  const int32_t Minimum = VorbisBitrateToInt(FMinimumBitrate);
  // An unset minimum falls back to the nominal: nominal 128000 with no minimum gives a floor of
  // 128000.
  return {VorbisBitrateToInt(FDesiredMaximumBitrate), Nominal, Minimum == -1 ? Nominal : Minimum};
}

// Reads every page of the existing file, collects the serial numbers in use and counts up from
// FSerial to the first free one, so an appended link shares no serial with an earlier link; the
// stream is left where the reading stopped.
int32_t TVorbisOut::FreeSerial() {
  const TVorbisLib& Lib = VorbisLib();
  std::set<int32_t> Used;
  ogg_sync_state Sync;
  Lib.ogg_sync_init(&Sync);
  FStream->SetPosition(0);
  for (;;) {
    char* Room = Lib.ogg_sync_buffer(&Sync, 65536);
    const int64_t N = Room ? FStream->Read(Room, 65536) : 0;
    if (N <= 0) break;
    Lib.ogg_sync_wrote(&Sync, static_cast<long>(N));
    ogg_page Page;
    while (Lib.ogg_sync_pageout(&Sync, &Page) == 1) Used.insert(Lib.ogg_page_serialno(&Page));
  }
  Lib.ogg_sync_clear(&Sync);
  int32_t Serial = FSerial;
  while (Used.count(Serial)) ++Serial;
  return Serial;
}

void TVorbisOut::WritePage() {
  const auto Header = static_cast<int64_t>(OggPg.header_len);
  const auto Body = static_cast<int64_t>(OggPg.body_len);
  // A short write of header or body throws with the stream's error.
  if (FStream->Write(OggPg.header, Header) != Header || FStream->Write(OggPg.body, Body) != Body)
    throw EAuException(AuWithReason("Error writing ogg file", FStream->WriteError()));
}

void TVorbisOut::InitVorbis(uint32_t AChannels, uint32_t ARate, int32_t AStreamSerial) {
  const TVorbisLib& Lib = VorbisLib();
  Lib.vorbis_info_init(&VInfo);
  // Each init sets its flag so Done clears only what was set up, even when a later step throws.
  FInfoInit = true;
  const int Ch = static_cast<int>(AChannels);
  const long Sr = static_cast<long>(ARate);
  // A fixed nominal rate uses managed bitrates; automatic uses quality-based VBR with
  // FCompression.
  if (FDesiredNominalBitrate != brAutoSelect) {
    const TManagedRates R = ManagedRates();
    if (Lib.vorbis_encode_init(&VInfo, Ch, Sr, R.Maximum, R.Nominal, R.Minimum) != 0) throw EAuException(kSetupFailed);
  } else if (Lib.vorbis_encode_setup_vbr(&VInfo, Ch, Sr, FCompression) != 0 ||
             Lib.vorbis_encode_setup_init(&VInfo) != 0) {
    throw EAuException(kSetupFailed);
  }
  Lib.vorbis_comment_init(&VComm);
  FCommentInit = true;
  // Empty comments are not written.
  for (int I = 0; I < FComments.GetIdCount(); ++I) {
    const std::string Key = FComments.GetId(I);
    const std::string Value = FComments.GetAsWideString(Key);
    if (!Value.empty()) Lib.vorbis_comment_add_tag(&VComm, Key.c_str(), Value.c_str());
  }
  if (Lib.vorbis_analysis_init(&Vdsp, &VInfo) != 0) throw EAuException(kSetupFailed);
  FDspInit = true;
  Lib.vorbis_block_init(&Vdsp, &VBlock);
  FBlockInit = true;
  Lib.ogg_stream_init(&OggSS, AStreamSerial);
  FStreamInit = true;
  // The three header packets go in first and are flushed onto their own pages before any audio
  // page.
  Lib.vorbis_analysis_headerout(&Vdsp, &VComm, &header, &header_comm, &header_code);
  Lib.ogg_stream_packetin(&OggSS, &header);
  Lib.ogg_stream_packetin(&OggSS, &header_comm);
  Lib.ogg_stream_packetin(&OggSS, &header_code);
  while (Lib.ogg_stream_flush(&OggSS, &OggPg) != 0) WritePage();
}

void TVorbisOut::Prepare() {
  VorbisLib();
  // Either a stream or a file name is required.
  if (FStream == nullptr && FWideFileName.empty()) throw EAuException("File name is not assigned.");
  // The input first: a source that cannot be read leaves no file behind.
  FInput->Init();
  bool Append = FFileMode == foAppend;
  // With nothing to append to, rewrite mode is set only for the opening and restored afterwards,
  // even when opening throws, so the caller's mode is kept.
  if (!FStreamAssigned && Append && access(FWideFileName.c_str(), F_OK) != 0) {
    // Nothing to append to: the file is made as for a rewrite.
    FFileMode = foRewrite;
    try {
      OpenTargetStream();
    } catch (...) {
      FFileMode = foAppend;
      throw;
    }
    FFileMode = foAppend;
    Append = false;
  } else {
    OpenTargetStream();
  }
  // A new file uses FSerial; an appended link gets a free serial and is written after the file's
  // end.
  int32_t StreamSerial = FSerial;
  if (Append) {
    StreamSerial = FreeSerial();
    FStream->Seek(0, TSeekOrigin::soEnd);
  }
  EndOfStream = false;
  FBits = FInput->BitsPerSample();
  FChannels = FInput->Channels();
  // Only whole-byte widths from 8 to 32 bits are taken.
  if (FBits % 8 != 0 || FBits < 8 || FBits > 32) throw EAuException(kSetupFailed);
  InitVorbis(FChannels, FInput->SampleRate(), StreamSerial);
  Buffer.resize(24576);
}

bool TVorbisOut::DoOutput(bool AAbort) {
  if (!CanOutput) return true;
  // False ends output: on abort, or once the end-of-stream page is written.
  if (AAbort || EndOfStream) return false;
  const TVorbisLib& Lib = VorbisLib();
  const unsigned Width = FBits / 8;
  uint8_t* Data = nullptr;
  uint32_t Bytes = 24576;
  FInput->GetData(Data, Bytes);
  // 24576 bytes of 16-bit stereo are 6144 frames.
  const uint32_t Frames = Bytes / (FChannels * Width);
  if (Frames > 0) {
    // Frames are handed to the encoder in its own per-channel float buffers.
    float** Room = Lib.vorbis_analysis_buffer(&Vdsp, static_cast<int>(Frames));
    // Full scale of each width is 1.0: 32-bit samples (float sources) by 2^31.
    const float Scale = 1.0f / static_cast<float>(1u << (8 * Width - 1));
    const uint8_t* In = Data;
    const uint8_t* Map = VorbisChannelOfWav(FChannels);
    for (uint32_t F = 0; F < Frames; ++F)
      for (uint32_t C = 0; C < FChannels; ++C, In += Width)
        Room[Map ? Map[C] : C][F] = static_cast<float>(pcm::Read(In, Width)) * Scale;
    Lib.vorbis_analysis_wrote(&Vdsp, static_cast<int>(Frames));
  } else {
    // Zero frames tell the encoder the input has ended, so it drains and flags its last page as
    // end of stream.
    Lib.vorbis_analysis_wrote(&Vdsp, 0);
  }
  // Drains every ready block into packets and pages; no page is written after the end-of-stream
  // page.
  while (Lib.vorbis_analysis_blockout(&Vdsp, &VBlock) == 1) {
    Lib.vorbis_analysis(&VBlock, nullptr);
    Lib.vorbis_bitrate_addblock(&VBlock);
    while (Lib.vorbis_bitrate_flushpacket(&Vdsp, &OggPk) == 1) {
      Lib.ogg_stream_packetin(&OggSS, &OggPk);
      while (!EndOfStream && Lib.ogg_stream_pageout(&OggSS, &OggPg) != 0) {
        WritePage();
        if (Lib.ogg_page_eos(&OggPg)) EndOfStream = true;
      }
    }
  }
  return true;
}

void TVorbisOut::Done() {
  // Clears only what InitVorbis reached, so it also follows a setup that threw part way, and
  // resets the flags for the next run.
  ReleaseTargetStream();
  FInput->Flush();
  FComments.Clear();
  const TVorbisLib& Lib = VorbisLib();
  if (FStreamInit) Lib.ogg_stream_clear(&OggSS);
  if (FBlockInit) Lib.vorbis_block_clear(&VBlock);
  if (FDspInit) Lib.vorbis_dsp_clear(&Vdsp);
  if (FCommentInit) Lib.vorbis_comment_clear(&VComm);
  if (FInfoInit) Lib.vorbis_info_clear(&VInfo);
  FStreamInit = FBlockInit = FDspInit = FCommentInit = FInfoInit = false;
}
