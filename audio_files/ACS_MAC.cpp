/*
 * Reads and writes APE files through the functions of MACLib. TMACIn's getters open the file on
 * demand: OpenFile reads the ID3v1 record into both tag sets, creates the decompressor and caches
 * its format. GetDataInternal refills buf with whole frames and hands out slices of it, tracked by
 * 1-based BufStart and BufEnd. TMACOut's Prepare starts a compressor on the file name, and
 * DoOutput stages input in buf and copies it into the compressor's locked buffers. Finish closes
 * the file and writes tags once input ends, and Done finishes or discards a run that stops.
 */
#include "audio_files/ACS_MAC.h"

#include <cstring>
#include <string>

namespace {

// A field of the ID3v1 record as text, without trailing nulls and blanks.
std::string Id3Text(const uint8_t* ARecord, std::size_t AFrom, std::size_t ALength) {
  // The field is a fixed-length slice cut at its first null, then stripped of trailing blanks, so
  // a title "Abc" padded with spaces gives "Abc".
  std::string S(reinterpret_cast<const char*>(ARecord + AFrom), ALength);
  const std::size_t Nul = S.find('\0');
  if (Nul != std::string::npos) S.resize(Nul);
  while (!S.empty() && (S.back() == ' ' || S.back() == '\0')) S.pop_back();
  return S;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Reader

TMACIn::~TMACIn() { BeforeDestruction(); }

// With no decompressor every query reads 0, so format values before a successful open, or after a
// failed one, are zero.
int64_t TMACIn::Info(int AField) const {
  return APEDecompress ? MACLib().c_APEDecompress_GetInfo(APEDecompress, AField) : 0;
}

const TAPEv2Tags& TMACIn::APEv2Tags() {
  OpenFile();
  return FAPEv2Tags;
}

// Each getter opens the file first; OpenFile returns at once when the file is already open.
uint32_t TMACIn::GetBPS() {
  OpenFile();
  return FBPS;
}

uint32_t TMACIn::GetCh() {
  OpenFile();
  return FChan;
}

uint32_t TMACIn::GetSR() {
  OpenFile();
  return FSR;
}

uint32_t TMACIn::GetTotalTime() {
  OpenFile();
  // Whole seconds, truncated: 2999 ms gives 2.
  return uint32_t(Info(APE_DECOMPRESS_LENGTH_MS) / 1000);
}

void TMACIn::ReadID3Tag() {
  uint8_t Record[128];
  // A file without the record has no tags: none of the previous file's stay.
  FCommonTags.Clear();
  // A nonzero result means there is no record; the APEv2 tags then stay as OpenFile cleared them.
  if (MACLib().GetID3Tag(FWideFileName.c_str(), Record) != 0) return;
  // Offsets follow the ID3v1 layout: title, artist and album are 30 bytes each from offsets 3, 33
  // and 63, and the year is 4 bytes from offset 93.
  const std::string Title = Id3Text(Record, 3, 30), Artist = Id3Text(Record, 33, 30), Album = Id3Text(Record, 63, 30),
                    Year = Id3Text(Record, 93, 4);
  FAPEv2Tags.SetTitle(Title);
  FAPEv2Tags.SetArtist(Artist);
  FAPEv2Tags.SetAlbum(Album);
  FAPEv2Tags.SetYear(Year);
  FAPEv2Tags.SetComment(Id3Text(Record, 97, 29));
  // The track is the raw byte at offset 126, so a record without a track number gives "0".
  FAPEv2Tags.SetTrack(std::to_string(Record[126]));
  FCommonTags.SetTitle(Title);
  FCommonTags.SetArtist(Artist);
  FCommonTags.SetAlbum(Album);
  FCommonTags.SetYear(Year);
  FCommonTags.SetTrack(FAPEv2Tags.Track());
  // The genre byte is not mapped, so the common genre is left empty.
  FCommonTags.SetGenre("");
}

void TMACIn::OpenFile() {
  std::lock_guard Lock(OpenCS);
  if (FOpened > 0) return;
  const TMACLib& Lib = MACLib();
  // FValid is assumed true and reset on each failure path below.
  FValid = true;
  ForgetFormat();
  FAPEv2Tags.Clear();
  ReadID3Tag();
  int Error = 0;
  APEDecompress = Lib.c_APEDecompress_CreateW(FWideFileName.c_str(), &Error);
  // An error code aborts the open; a half-made decompressor is destroyed first so it does not
  // outlive the throw.
  if (Error != 0) {
    if (APEDecompress) Lib.c_APEDecompress_Destroy(APEDecompress);
    APEDecompress = nullptr;
    FValid = false;
    throw EAPEException(Error);
  }
  // No decompressor and no error code marks the file invalid without raising.
  if (!APEDecompress) {
    FValid = false;
    return;
  }
  // Sizes are 64-bit: files past 2 GiB of PCM keep their true length.
  FSize = Info(APE_INFO_WAV_TOTAL_BYTES);
  FTotalSamples = Info(APE_DECOMPRESS_TOTAL_BLOCKS);
  FSR = uint32_t(Info(APE_INFO_SAMPLE_RATE));
  FBPS = uint32_t(Info(APE_INFO_BITS_PER_SAMPLE));
  FChan = uint32_t(Info(APE_INFO_CHANNELS));
  FSeekable = true;
  // FOpened rises only on success, so a failed open is tried again by the next getter.
  ++FOpened;
}

void TMACIn::CloseFile() {
  std::lock_guard Lock(OpenCS);
  if (FOpened == 0) return;
  // One close ends the open state whatever FOpened has counted.
  if (APEDecompress) MACLib().c_APEDecompress_Destroy(APEDecompress);
  APEDecompress = nullptr;
  FOpened = 0;
}

void TMACIn::InitInternal() {
  TAuTaggedFileIn::InitInternal();
  // BufStart 1 with BufEnd 0 is the empty buffer: the indices are 1-based and inclusive, and
  // BufEnd < BufStart means nothing is left.
  BufStart = 1;
  BufEnd = 0;
  FDataEnded = false;
  FDamage.clear();
}

void TMACIn::GetDataInternal(uint8_t*& ABuffer, uint32_t& ABytes) {
  if (!Busy) throw EAuException("The Stream is not opened");
  ABuffer = nullptr;
  // Bytes per frame: 2 channels of 16 bits give 4.
  const uint32_t FrameSize = FChan * (FBPS / 8);
  if (!APEDecompress || FrameSize == 0) {
    ABytes = 0;
    return;
  }
  if (BufEnd < BufStart) {
    BufStart = 1;
    BufEnd = 0;
    // Fill rounds the buffer down to whole frames: 1000 bytes with 6-byte frames gives 996.
    const uint32_t Fill = uint32_t(buf.size()) - uint32_t(buf.size()) % FrameSize;
    while (!FDataEnded && BufEnd < Fill) {
      int Got = 0;
      // Requests and Got are counted in frames, not bytes.
      const int Rc = MACLib().c_APEDecompress_GetData(APEDecompress, reinterpret_cast<char*>(buf.data() + BufEnd),
                                                      int((Fill - BufEnd) / FrameSize), &Got);
      BufEnd += uint32_t(std::max(Got, 0)) * FrameSize;
      if (Rc != 0) FDamage = "MACDll error: " + MACErrorText(Rc);
      // An error or an empty read stops decoding until a seek resets FDataEnded.
      if (Rc != 0 || Got <= 0) FDataEnded = true;
    }
    if (BufEnd == 0) {
      // What decoded before the damage has been handed out; the data ends here and says why.
      if (!FDamage.empty()) SetDamage(FDamage);
      ABytes = 0;
      return;
    }
  }
  // The request is cut to whole frames, then to what is buffered: asking 10 bytes with 4-byte
  // frames gives 8, or 6 if only 6 remain.
  ABytes -= ABytes % FrameSize;
  ABytes = std::min(ABytes, BufEnd - BufStart + 1);
  // BufStart is 1-based, hence the -1 to get the pointer.
  ABuffer = buf.data() + BufStart - 1;
  BufStart += ABytes;
}

bool TMACIn::SeekInternal(int64_t& ASampleNum) {
  // A failed seek returns false and leaves the buffered data as it was.
  if (!APEDecompress || MACLib().c_APEDecompress_Seek(APEDecompress, ASampleNum) != 0) return false;
  BufStart = 1;
  BufEnd = 0;
  FDataEnded = false;
  FDamage.clear();
  return true;
}

// ---------------------------------------------------------------------------------------
// Writer

TMACOut::TMACOut() = default;

TMACOut::~TMACOut() { Stop(false); }

void TMACOut::SetCompressionLevel(int32_t AValue) {
  // Only 1000, 2000, 3000, 4000 and 5000 are kept; 2500 or 6000 becomes 2000.
  FCompressionLevel = AValue % 1000 == 0 && AValue >= 1000 && AValue <= 5000 ? AValue : 2000;
}

void TMACOut::Prepare() {
  const TMACLib& Lib = MACLib();
  if (FWideFileName.empty()) throw EAuException("File name is not assigned.");
  // The input is initialised before its sample rate, bits and channels are read below.
  FInput->Init();
  EndOfStream = false;
  int Error = 0;
  APECompress = Lib.c_APECompress_Create(&Error);
  // A null compressor with no error code is reported as out of memory.
  if (Error != 0 || !APECompress) throw EAPEException(Error ? Error : ERROR_INSUFFICIENT_MEMORY);
  Lib.FillWaveFormatEx(&WaveFormatEx, int(FInput->SampleRate()), int(FInput->BitsPerSample()), int(FInput->Channels()));
  const int Rc = Lib.c_APECompress_Start(APECompress, FWideFileName.c_str(), &WaveFormatEx, FMaxAudioBytes,
                                         FCompressionLevel, nullptr, 0);
  if (Rc != 0)
    throw EAuException(AuWithReason("Error starting APECompress.\r\n" + MACErrorText(Rc),
                                    Lib.c_APECompress_GetSystemError(APECompress)));
  buf.assign(65536, 0);
}

bool TMACOut::DoOutput(bool AAbort) {
  if (!CanOutput) return true;
  if (AAbort) return false;
  // EndOfStream was set by the call that passed the last data, so finishing happens one call later
  // and returns false to end the run.
  if (EndOfStream) {
    Finish();
    return false;
  }
  // nBlockAlign is bytes per frame; at least 1 keeps the modulo defined.
  const uint32_t FrameSize = std::max<uint32_t>(1, WaveFormatEx.nBlockAlign);
  const uint32_t Want = uint32_t(buf.size()) - uint32_t(buf.size()) % FrameSize;
  uint32_t Len = 0;
  while (Len < Want) {
    uint8_t* Data = nullptr;
    uint32_t Got = Want - Len;
    FInput->GetData(Data, Got);
    // An empty read ends the input; what was gathered so far is still compressed below.
    if (Got == 0 || !Data) {
      EndOfStream = true;
      break;
    }
    std::memcpy(buf.data() + Len, Data, Got);
    Len += Got;
  }
  const TMACLib& Lib = MACLib();
  // The compressor may offer less room than Len, so the staged bytes go in as many lock and unlock
  // rounds as needed.
  for (uint32_t Done = 0; Done < Len;) {
    int Available = 0;
    unsigned char* Target = Lib.c_APECompress_LockBuffer(APECompress, &Available);
    int Rc = ERROR_APE_COMPRESS_TOO_MUCH_DATA;
    uint32_t N = 0;
    if (Target && Available > 0) {
      N = std::min<uint32_t>(uint32_t(Available), Len - Done);
      std::memcpy(Target, buf.data() + Done, N);
      Rc = Lib.c_APECompress_UnlockBuffer(APECompress, int(N), 1);
    } else {
      // A compressor that has failed offers no buffer; its code says why.
      Rc = Lib.c_APECompress_UnlockBuffer(APECompress, 0, 1);
      if (Rc == 0) Rc = ERROR_APE_COMPRESS_TOO_MUCH_DATA;
    }
    if (Rc != 0)
      throw EAuException(AuWithReason("APECompress.UnlockBuffer Error: " + std::to_string(Rc),
                                      Lib.c_APECompress_GetSystemError(APECompress)));
    Done += N;
  }
  return true;
}

// Run when the input ends, so that an empty or failed file fails the run.
void TMACOut::Finish() {
  if (!APECompress) return;
  const TMACLib& Lib = MACLib();
  const int Rc = Lib.c_APECompress_Finish(APECompress, nullptr, 0);
  // The system error is read before Destroy, while the compressor still exists.
  const int Why = Lib.c_APECompress_GetSystemError(APECompress);
  Lib.c_APECompress_Destroy(APECompress);
  APECompress = nullptr;
  if (Rc != 0) throw EAPEException(Rc, Why);
  // Tags are written into the finished file only when any are set, and a tagging failure fails the
  // run.
  if (!FAPEv2Tags.Empty()) {
    const int Tagged =
        Lib.TagFileSimple(FWideFileName.c_str(), FAPEv2Tags.Artist().c_str(), FAPEv2Tags.Album().c_str(),
                          FAPEv2Tags.Title().c_str(), FAPEv2Tags.Comment().c_str(), FAPEv2Tags.Genre().c_str(),
                          FAPEv2Tags.Year().c_str(), FAPEv2Tags.Track().c_str(), 1, 0);
    if (Tagged != 0) throw EAPEException(Tagged);
  }
}

void TMACOut::Done() {
  if (APECompress) {
    // A failed run's compressor is discarded rather than finished.
    if (RunFailed()) {
      // Destroying an unfinished compressor removes its file.
      MACLib().c_APECompress_Destroy(APECompress);
      APECompress = nullptr;
    } else {
      // A stopped run keeps what was compressed, as a complete file, or fails (the library
      // removes a file it could not finish).
      try {
        Finish();
      } catch (const std::exception& E) {
        // A failure while finishing in Done is recorded as the run's message rather than thrown.
        SetExceptionMessage(E.what());
      }
    }
  }
  buf.clear();
  FInput->Flush();
}
