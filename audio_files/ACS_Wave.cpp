/*
 * Reads and writes RIFF WAVE files. TWaveIn's OpenFile scans the chunks with ScanRiffWave and
 * works out the output size for each format: PCM as stored, float narrowed to 32 bits, IMA and MS
 * ADPCM decoded to 16 bits, and ACM data converted whole into a memory stream. GetDataInternal
 * then refills a 1-based buffer through ReadData, which never reads past the data chunk.
 * TWaveOut's Prepare either writes a fresh header sized from the announced input, or scans an
 * existing file to append to it. DoOutput writes PCM as it arrives or one IMA ADPCM block per
 * call, and Finish, run from Done, writes the pad byte and the size fields.
 */
#include "audio_files/ACS_Wave.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <optional>

#include "audio_files/WaveConverter.h"
#include "audio_files/WaveHeaders.h"
#include "audio_files/WaveLittleEndian.h"
#include "audio_files/WaveRiffScan.h"

namespace {

// Read size for PCM and float data; ADPCM grows the buffer to hold one decoded block.
constexpr uint32_t kBufSize = 16384;
// The limits handed to ScanRiffWave by the reader and by the writer's append scan.
constexpr uint64_t kReaderScanLimit = 65535;
constexpr uint64_t kWriterScanLimit = 8192;
// The RIFF size (file size - 8, a pad byte included) must fit 32 bits.
constexpr uint64_t kMaxDataEnd = 0xFFFFFFFFull + 8 - 1;

// A failed or empty read counts as 0 bytes.
uint32_t Read(TAuStream* AS, void* ATo, uint64_t ACount) {
  const int64_t got = AS->Read(ATo, static_cast<int64_t>(ACount));
  return got > 0 ? static_cast<uint32_t>(got) : 0;
}

// Reads a seekable source through a look-ahead buffer (the scan takes single bytes),
// leaving the source wherever the buffer ended; callers seek afterwards.
class TLookAhead {
 public:
  explicit TLookAhead(TAuStream* AS) : FStream(AS) {}
  // Serves bytes from the 4096-byte buffer and refills it once it is used up. A refill that yields
  // nothing ends the call short, and the next call tries the source again.
  std::size_t operator()(uint8_t* ADst, std::size_t AN) {
    std::size_t done = 0;
    while (done < AN) {
      if (FAt == FHave) {
        FAt = 0;
        FHave = Read(FStream, FAhead, sizeof FAhead);
        if (FHave == 0) break;
      }
      const std::size_t k = std::min(AN - done, FHave - FAt);
      std::memcpy(ADst + done, FAhead + FAt, k);
      FAt += k;
      done += k;
    }
    return done;
  }

 private:
  TAuStream* FStream;
  uint8_t FAhead[4096];
  std::size_t FAt = 0, FHave = 0;
};

// The frames of ADPCM data: the "fact" count, but no more than the blocks present hold (a
// short last block counted whole); a count of 0 says nothing and the blocks count.
uint64_t AdpcmFrames(uint32_t AFact, uint64_t ADataBytes, uint32_t ABlockLength, uint64_t AFramesPerBlock) {
  // Blocks are counted rounding up. With 256-byte blocks of 505 frames, 1000 data bytes are 4
  // blocks, so 2020 frames; a fact of 2000 gives 2000, while a fact of 3000 is cut to 2020.
  const uint64_t held = (ADataBytes + ABlockLength - 1) / ABlockLength * AFramesPerBlock;
  return AFact == 0 ? held : std::min<uint64_t>(AFact, held);
}

// The RIFF size of a file that starts with its RIFF header; a file with bytes before "RIFF"
// tells nothing.
std::optional<uint32_t> LeadingRiffSize(TAuStream* AS) {
  uint8_t head[12];
  // The source is left 12 bytes in, so the caller has to seek back to the data.
  if (AS->Seek(0, TSeekOrigin::soBeginning) != 0 || Read(AS, head, 12) != 12) return std::nullopt;
  if (std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0) return std::nullopt;
  return GetLE32(head + 4);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// TWaveIn

TWaveIn::TWaveIn() : buf(kBufSize) {}

TWaveIn::~TWaveIn() { BeforeDestruction(); }

TWavType TWaveIn::WavType() {
  std::lock_guard lock(OpenCS);
  OpenFile();
  return _WavType;
}

// Converted ACM data is served from the memory stream, everything else from the source.
TAuStream* TWaveIn::Source() const { return _MS ? _MS.get() : FStream; }

void TWaveIn::OpenFile() {
  std::lock_guard lock(OpenCS);
  if (FOpened > 0) return;
  // An unreadable format still opens, with FValid false; only an exception makes the open fail.
  FValid = true;
  ShortIEEEFloat = false;
  _WavType = wtUnsupported;
  OpenSourceStream();
  try {
    ReadRIFFHeader();
    if (_WavType == wtUnsupported || !WaveFmtUsable(FFmt)) FValid = false;
    const uint32_t channels = FChan;
    switch (FValid ? _WavType : wtUnsupported) {
      case wtPCM:
      // Trimmed to whole frames: 1003 bytes of 16-bit stereo give 1000.
      case wtExtPCM: FSize = static_cast<int64_t>(FDataSize - FDataSize % (channels * (FBPS / 8))); break;
      case wtDVIADPCM: {
        // DVI_ADPCM_INFO.DataSize already holds the fact count set by ReadRIFFHeader. The output
        // is 16-bit, so the byte size is channels * frames * 2, and buf is grown to hold a whole
        // decoded block.
        DVI_ADPCM_INFO.BlockLength = FFmt.BlockLength;
        DVI_ADPCM_INFO.SamplesPerBlock = static_cast<uint32_t>(ImaFramesPerBlock(FFmt.BlockLength, channels));
        const uint64_t frames =
            AdpcmFrames(DVI_ADPCM_INFO.DataSize, FDataSize, FFmt.BlockLength, DVI_ADPCM_INFO.SamplesPerBlock);
        FBPS = 16;
        FSize = static_cast<int64_t>(channels * frames * 2);
        buf.resize(std::max<std::size_t>(kBufSize, DVI_ADPCM_INFO.SamplesPerBlock * channels * 2u));
        break;
      }
      case wtMSADPCM: {
        // The fact count is saved before the format's MS fields overwrite the info, and then put
        // back.
        const uint32_t fact = MS_ADPCM_INFO.DataSize;
        MS_ADPCM_INFO = FFmt.Ms;
        MS_ADPCM_INFO.DataSize = fact;
        const std::size_t perBlock = MSADPCMFramesPerBlock(MS_ADPCM_INFO, channels);
        const uint64_t frames = AdpcmFrames(fact, FDataSize, MS_ADPCM_INFO.BlockLength, perBlock);
        FBPS = 16;
        FSize = static_cast<int64_t>(channels * frames * 2);
        buf.resize(std::max<std::size_t>(kBufSize, perBlock * channels * 2));
        // The first block's predictors tell a file whose blocks cannot be decoded.
        uint8_t predictors[2] = {0, 0};
        // Each channel's block header is 7 bytes and starts with its predictor index. When the
        // stream can report its position, those indexes are read at the data start where
        // ReadRIFFHeader left the stream, and the stream is put back at HeaderSize. An index at or
        // beyond NumCoeff makes the file invalid.
        if (FDataSize >= 7u * channels && FStream->Seek(0, TSeekOrigin::soCurrent) >= 0 &&
            Read(FStream, predictors, channels) == channels) {
          FStream->Seek(static_cast<int64_t>(HeaderSize), TSeekOrigin::soBeginning);
          if (predictors[0] >= MS_ADPCM_INFO.NumCoeff || (channels == 2 && predictors[1] >= MS_ADPCM_INFO.NumCoeff))
            FValid = false;
        }
        break;
      }
      case wtIEEEFloat:
      case wtExtIEEEFloat:
        // 32-bit floats are served as stored, while 64-bit data is halved to 32 bits: 8000 bytes
        // of stereo doubles give 4000.
        ShortIEEEFloat = FBPS == 32;
        FSize = static_cast<int64_t>((FDataSize - FDataSize % (channels * (FBPS / 8))) / (ShortIEEEFloat ? 1 : 2));
        FBPS = 32;
        break;
      case wtACM: OpenCompressed(); break;
      default: FValid = false; break;
    }
    // Reading starts with the whole data chunk left.
    FDataLeft = FDataSize;
  } catch (...) {
    // A failure drops any memory stream from conversion and releases the source before rethrowing.
    _MS.reset();
    ReleaseSourceStream();
    throw;
  }
  // BufStart 1 with BufEnd 0 means an empty buffer.
  BufStart = 1;
  BufEnd = 0;
  CountFrames();
  ++FOpened;
}

void TWaveIn::ReadRIFFHeader() {
  FSize = 0;
  FBPS = FChan = FSR = 0;
  _WavType = wtUnsupported;
  FFmt = TWaveFmt{};
  HeaderSize = FDataSize = FDeclaredData = 0;
  TAuStream* s = FStream;
  // A source that can go back to its start is scanned from there through a look-ahead.
  const bool seekable = s->Seek(0, TSeekOrigin::soBeginning) == 0;
  const int64_t streamSize = seekable ? s->GetSize() : -1;
  TLookAhead ahead(s);
  // A seekable source goes through the look-ahead because it is repositioned afterwards. An
  // unseekable one is read directly, so nothing past the data start is used up.
  const TRiffRead read = seekable
                             ? TRiffRead(std::ref(ahead))
                             : TRiffRead([s](uint8_t* ADst, std::size_t AN) { return std::size_t{Read(s, ADst, AN)}; });
  std::vector<uint8_t> fmtBody;
  // The format callback keeps the evaluated fmt chunk and, through WaveFmtAction, tells the scan
  // how to go on.
  const TRiffWaveScan scan = ScanRiffWave(read, kReaderScanLimit, [&](const std::vector<uint8_t>& ABody) {
    FFmt = EvaluateWaveFmt(ABody);
    return WaveFmtAction(FFmt);
  });
  // With no data chunk, or when the seek to it fails, the type stays wtUnsupported.
  if (!scan.Found) return;
  if (seekable && s->Seek(static_cast<int64_t>(scan.DataOffset), TSeekOrigin::soBeginning) != int64_t(scan.DataOffset))
    return;
  HeaderSize = scan.DataOffset;
  // FDeclaredData keeps the header's size for the truncation check, even when FDataSize is changed
  // below.
  FDataSize = FDeclaredData = scan.DataSize;
  if (streamSize >= 0) {
    const uint64_t held = uint64_t(std::max<int64_t>(0, streamSize - int64_t(HeaderSize)));
    // When WaveDataRunsToEnd says so, the data is taken as every byte after the header.
    // LeadingRiffSize moves the stream, hence the seek back to the data.
    if (WaveDataRunsToEnd(LeadingRiffSize(s), scan.DataSize, HeaderSize, held)) FDataSize = held;
    if (s->Seek(static_cast<int64_t>(HeaderSize), TSeekOrigin::soBeginning) != int64_t(HeaderSize)) return;
  }
  _WavType = FFmt.Type;
  FChan = FFmt.Channels;
  FSR = FFmt.SampleRate;
  FBPS = FFmt.Bits;
  // The fact counts, and the fmt body of compressed data, are kept for OpenFile.
  if (_WavType == wtDVIADPCM) DVI_ADPCM_INFO.DataSize = scan.Fact;
  if (_WavType == wtMSADPCM) MS_ADPCM_INFO.DataSize = scan.Fact;
  if (_WavType == wtACM) FFmtBody = scan.Fmt;
}

// MPEG data is converted whole, here: the reader then serves the PCM from memory.
void TWaveIn::OpenCompressed() {
  TWaveConverter converter;
  TAuStream* s = FStream;
  const TRiffRead read = [s](uint8_t* ADst, std::size_t AN) { return std::size_t{Read(s, ADst, AN)}; };
  // The data chunk is read from where the header scan left the source. Any step that fails, or a
  // conversion with no content, leaves the reader invalid.
  if (!converter.LoadStream(FFmtBody, read, FDataSize) || converter.Suggest() != MMSYSERR_NOERROR ||
      converter.Convert() != MMSYSERR_NOERROR || converter.Content().empty()) {
    FValid = false;  // also data in which the decoder found no audio
    return;
  }
  const WAVEFORMATEX format = converter.CurrentFormat.Format;
  FChan = format.nChannels;
  FSR = format.nSamplesPerSec;
  FBPS = format.wBitsPerSample;
  FDataSize = converter.Content().size();
  FSize = static_cast<int64_t>(FDataSize);
  _MS = std::make_unique<TAuMemoryStream>(converter.SaveWav());
  // The memory stream holds a whole WAV image. Reading starts past its header, the same base that
  // SeekInternal uses for this type.
  _MS->Seek(kWaveHeaderSize, TSeekOrigin::soBeginning);
}

void TWaveIn::CloseFile() {
  std::lock_guard lock(OpenCS);
  if (FOpened == 0) return;
  _MS.reset();
  ReleaseSourceStream();
  FOpened = 0;
}

uint32_t TWaveIn::ReadData(uint8_t* ATo, uint32_t ACount) {
  // Reads stop at the end of the data chunk, so chunks after it are never served as audio.
  const uint32_t got = Read(Source(), ATo, std::min<uint64_t>(ACount, FDataLeft));
  FDataLeft -= got;
  return got;
}

// One block, zero-padded when the data ends inside it; the frames decoded, 0 at the end.
uint32_t TWaveIn::ReadDVIADPCMBlock() {
  const uint32_t length = DVI_ADPCM_INFO.BlockLength;
  // The block is zeroed first, so a short last block decodes with zeros after its bytes; only a
  // read of nothing ends the data.
  block.assign(length, 0);
  if (ReadData(block.data(), length) == 0) return 0;
  std::vector<int16_t> pcm(DVI_ADPCM_INFO.SamplesPerBlock * std::size_t{FChan});
  const std::size_t frames = FChan == 1 ? DecodeDVIADPCMMono(block.data(), length, pcm.data())
                                        : DecodeDVIADPCMStereo(block.data(), length, pcm.data());
  std::memcpy(buf.data(), pcm.data(), frames * FChan * 2);
  return static_cast<uint32_t>(frames);
}

uint32_t TWaveIn::ReadMSADPCMBlock() {
  const uint32_t length = MS_ADPCM_INFO.BlockLength;
  block.assign(length, 0);
  if (ReadData(block.data(), length) == 0) return 0;
  std::vector<int16_t> pcm(MSADPCMFramesPerBlock(MS_ADPCM_INFO, FChan) * FChan);
  const std::size_t frames = FChan == 1 ? DecodeMSADPCMMono(block.data(), MS_ADPCM_INFO, pcm.data())
                                        : DecodeMSADPCMStereo(block.data(), MS_ADPCM_INFO, pcm.data());
  // A block that yields no frames raises an error instead of ending the data.
  if (frames == 0) throw EAuException("Invalid MS ADPCM block");
  std::memcpy(buf.data(), pcm.data(), frames * FChan * 2);
  return static_cast<uint32_t>(frames);
}

void TWaveIn::GetDataInternal(uint8_t*& ABuffer, uint32_t& ABytes) {
  if (!Busy) throw EAuException("The Stream is not opened");
  // A frame size of 0 belongs to an invalid file, which serves nothing.
  const uint32_t frame = FChan * (FBPS / 8);
  if (frame == 0) {
    ABuffer = nullptr;
    ABytes = 0;
    return;
  }
  // BufStart and BufEnd are 1-based and inclusive, and the buffer is refilled only once it is
  // empty.
  if (BufEnd < BufStart) {
    BufStart = 1;
    BufEnd = 0;
    switch (_WavType) {
      case wtPCM:
      case wtExtPCM:
      case wtACM: {
        // Reads are whole frames: 6-byte frames take 16384 - 16384 % 6 = 16380 bytes.
        const uint32_t got = ReadData(buf.data(), kBufSize - kBufSize % frame);
        BufEnd = got - got % frame;
        break;
      }
      case wtIEEEFloat:
      case wtExtIEEEFloat: {
        const uint32_t inFrame = FChan * (ShortIEEEFloat ? 4 : 8);
        // The read size is a multiple of a double frame, and so of a float frame too. Floats
        // convert in place and keep their size, while doubles shrink to half.
        uint32_t got = ReadData(buf.data(), kBufSize - kBufSize % (FChan * 8));
        got -= got % inFrame;
        if (ShortIEEEFloat) {
          ConvertShortIEEEFloatTo32(buf.data(), static_cast<int32_t>(got));
          BufEnd = got;
        } else {
          ConvertIEEEFloatTo32(buf.data(), static_cast<int32_t>(got));
          BufEnd = got / 2;
        }
        break;
      }
      // Each ADPCM refill puts one decoded block in the buffer.
      case wtDVIADPCM: BufEnd = ReadDVIADPCMBlock() * frame; break;
      case wtMSADPCM: BufEnd = ReadMSADPCMBlock() * frame; break;
      default: break;
    }
  }
  ABytes -= ABytes % frame;
  // The request is cut to whole frames and to what the buffer holds; an empty buffer serves 0
  // bytes with a null pointer.
  ABytes = BufEnd >= BufStart ? std::min(ABytes, BufEnd - BufStart + 1) : 0;
  // A file cut off inside its data. Sizes written by a tool that could not go back to
  // patch them (0xFFFFFFFF, or sox's 0x7FFFF000) say nothing.
  if (FDataLeft == 0 && _WavType != wtACM && FDeclaredData > FDataSize && FDeclaredData < 0x7FFFF000u)
    SetDamage("The wave file is truncated");
  ABuffer = ABytes ? buf.data() + BufStart - 1 : nullptr;
  BufStart += ABytes;
}

// Every PCM and float layout seeks to the frame exactly, as does the PCM that MPEG data
// was converted to; ADPCM goes to the first frame of the block holding it. A seek that
// cannot be made leaves the reader where it was.
bool TWaveIn::SeekInternal(int64_t& ASampleNum) {
  // Negative targets and unsupported types are refused.
  if (ASampleNum < 0) return false;
  uint64_t offset;
  int64_t reached = ASampleNum;
  switch (_WavType) {
    case wtPCM:
    case wtExtPCM:
    case wtACM: offset = uint64_t(ASampleNum) * FChan * (FBPS / 8); break;
    case wtIEEEFloat:
    case wtExtIEEEFloat: offset = uint64_t(ASampleNum) * FChan * (ShortIEEEFloat ? 4 : 8); break;
    case wtDVIADPCM:
    case wtMSADPCM: {
      const bool ima = _WavType == wtDVIADPCM;
      const uint64_t perBlock = ima ? DVI_ADPCM_INFO.SamplesPerBlock : MSADPCMFramesPerBlock(MS_ADPCM_INFO, FChan);
      if (perBlock == 0) return false;
      // ADPCM seeks to a block start. With 505 frames per 256-byte block, sample 1234 falls in
      // block 2, at offset 512, and ASampleNum becomes 1010.
      const uint64_t blockIndex = uint64_t(ASampleNum) / perBlock;
      offset = blockIndex * (ima ? DVI_ADPCM_INFO.BlockLength : MS_ADPCM_INFO.BlockLength);
      reached = static_cast<int64_t>(blockIndex * perBlock);
      break;
    }
    default: return false;
  }
  // An offset exactly at the data end is allowed and leaves nothing to read.
  if (offset > FDataSize) return false;
  // Converted data is sought in the memory image, past its header.
  const uint64_t base = _WavType == wtACM ? kWaveHeaderSize : HeaderSize;
  const int64_t to = static_cast<int64_t>(base + offset);
  // Nothing changes unless the seek succeeded.
  if (Source()->Seek(to, TSeekOrigin::soBeginning) != to) return false;
  BufStart = 1;
  BufEnd = 0;
  FDataLeft = FDataSize - offset;
  ASampleNum = reached;
  return true;
}

// ---------------------------------------------------------------------------------------
// TWaveOut

TWaveOut::TWaveOut() = default;

TWaveOut::~TWaveOut() { Stop(false); }

void TWaveOut::SetWavType(TWavType AValue) {
  // Only PCM and IMA ADPCM can be chosen here; Prepare picks the extensible header from the
  // input's format.
  if (IsBusy() || (AValue != wtPCM && AValue != wtDVIADPCM)) return;
  FWavType = AValue;
}

void TWaveOut::SetBlockSize(uint16_t AValue) {
  // Block sizes must be nonzero multiples of 4; other values, and any change while busy, are
  // ignored.
  if (IsBusy() || AValue == 0 || AValue % 4 != 0) return;
  FBlockAlign = AValue;
}

// The checks leave the input closed and the file released before they raise: a file this run
// created, still empty, is removed; one appended to stays as it was.
void TWaveOut::Refuse(const char* AMessage) {
  FInput->Flush();
  ReleaseTargetStream(true);
  throw EAuException(AMessage);
}

void TWaveOut::WriteFailed() { throw EAuException(AuWithReason("Error writing wave file", FStream->WriteError())); }

void TWaveOut::Write(const void* AData, uint64_t ACount) {
  // The size check comes before the write, so the data never ends past kMaxDataEnd. FDataEnd
  // tracks the end of the written data.
  if (FDataEnd + ACount > kMaxDataEnd) throw EAuException("The wave file would exceed 4 GB");
  if (FStream->Write(AData, static_cast<int64_t>(ACount)) != static_cast<int64_t>(ACount)) WriteFailed();
  FDataEnd += ACount;
}

void TWaveOut::WriteHeader(const uint8_t* AHeader, uint32_t ACount) {
  if (FStream->Seek(0, TSeekOrigin::soBeginning) != 0 || FStream->Write(AHeader, ACount) != ACount) WriteFailed();
}

// Patches a little-endian 32-bit field in place; Finish uses it for the size fields.
void TWaveOut::WriteAt(uint64_t AOffset, uint32_t AValue) {
  uint8_t b[4];
  PutLE32(b, AValue);
  if (FStream->Seek(static_cast<int64_t>(AOffset), TSeekOrigin::soBeginning) != static_cast<int64_t>(AOffset) ||
      FStream->Write(b, 4) != 4)
    WriteFailed();
}

void TWaveOut::ReadRIFFHeader() {
  FPrevWavType = wtUnsupported;
  TAuStream* s = FStream;
  // An unseekable target leaves FPrevWavType as wtUnsupported, which Prepare refuses.
  if (s->Seek(0, TSeekOrigin::soBeginning) != 0) return;
  TLookAhead ahead(s);
  TWaveFmt fmt;
  // Only PCM and IMA ADPCM files can be appended to, and ADPCM needs its fact chunk, whose offset
  // and count are kept for Finish. Any other format stops the scan.
  const TRiffWaveScan scan = ScanRiffWave(std::ref(ahead), kWriterScanLimit, [&](const std::vector<uint8_t>& ABody) {
    fmt = EvaluateWaveFmt(ABody);
    if (fmt.Type == wtPCM) return TRiffFmtAction::NoFact;
    if (fmt.Type == wtDVIADPCM) return TRiffFmtAction::NeedFact;
    return TRiffFmtAction::Stop;
  });
  if (!scan.Found) return;
  FPrevWavType = fmt.Type;
  FPrevCh = static_cast<uint16_t>(fmt.Channels);
  FPrevSR = fmt.SampleRate;
  FPrevBPS = static_cast<uint16_t>(fmt.Bits);
  if (fmt.Type == wtDVIADPCM) {
    // An ADPCM file's own block size governs the blocks appended to it.
    FRunBlockAlign = fmt.BlockLength;
    FLenOffs = scan.FactOffset;
    FPrevLen = scan.Fact;
  }
  // The offset and value of the data size, and the data start, give the append position and the
  // field Finish patches.
  FDataSizeOffs = scan.DataSizeOffset;
  FPrevDataSize = scan.DataSize;
  HeaderSize = scan.DataOffset;
}

void TWaveOut::Prepare() {
  EndOfInput = false;
  FFinished = false;
  FReady = false;
  FAppending = false;
  FFramesIn = 0;
  FEncodeState = {};
  // The run's type and block size start from the settings; an existing file replaces them below.
  FRunType = FWavType;
  FRunBlockAlign = FBlockAlign;
  if (!FStreamAssigned && FWideFileName.empty()) throw EAuException("File name is not assigned.");
  // The input first: a source that cannot be read leaves no file behind.
  FInput->Init();
  const uint32_t channels = FInput->Channels(), bits = FInput->BitsPerSample(), rate = FInput->SampleRate();
  FAnnounced = FInput->Size();
  // A new ADPCM file is checked before the target is opened, so a refused run creates no file.
  // Appending waits until the file's own type is known.
  if (FRunType == wtDVIADPCM && FFileMode != foAppend) {
    if (bits != 16) Refuse(("Cannot encode " + std::to_string(bits) + " bit sound into ADPCM.").c_str());
    if (channels > 2) Refuse("Cannot encode more than 2 channels into ADPCM.");
  }
  bool append = FFileMode == foAppend;
  // A named file is appended to only when it exists; a missing file is made new.
  if (append && !FStreamAssigned) {
    std::error_code ec;
    append = std::filesystem::exists(FWideFileName, ec);
  }
  {
    // A file to append to that is not there yet is made as a new one.
    const TFileOutputMode mode = FFileMode;
    // The file mode is switched only for the open and put back afterwards, on failure too, so the
    // setting itself never changes.
    FFileMode = append ? foAppend : foRewrite;
    try {
      OpenTargetStream();
    } catch (...) {
      FFileMode = mode;
      throw;
    }
    FFileMode = mode;
  }
  // More than 2 channels or more than 16 bits need the extensible header, unless FNonMsHeaders is
  // set.
  if ((channels > 2 || bits > 16) && !FNonMsHeaders) FRunType = wtExtPCM;
  // An existing non-empty file decides the run's type; an empty one gets a fresh header like a new
  // file.
  if (append && FStream->GetSize() > 0) {
    ReadRIFFHeader();
    if (FPrevWavType != wtPCM && FPrevWavType != wtDVIADPCM) Refuse("Cannot append data to this .wav file.");
    FRunType = FPrevWavType;
    FAppending = true;
  }
  const uint64_t announced = FAnnounced > 0 ? uint64_t(FAnnounced) : 0;
  // Checked again, for the type an appended file imposes.
  if (FRunType == wtDVIADPCM) {
    if (bits != 16) Refuse(("Cannot encode " + std::to_string(bits) + " bit sound into ADPCM.").c_str());
    if (channels > 2) Refuse("Cannot encode more than 2 channels into ADPCM.");
  }
  if (FAppending) {
    // Rate and channels must match, and for PCM the bits must match too; ADPCM input has just been
    // checked to be 16-bit.
    const bool same = FPrevSR == rate && FPrevCh == channels && (FRunType == wtDVIADPCM || FPrevBPS == bits);
    if (!same) Refuse("Cannot append data in different audio format.");
    if (FRunType == wtDVIADPCM && ImaFramesPerBlock(FRunBlockAlign, channels) == 0)
      Refuse("Cannot append data to this .wav file.");
    // After the data: over the pad byte of odd data, else at the end of the file.
    const int64_t size = FStream->GetSize();
    int64_t end = size;
    // A pad byte after odd data is overwritten: header 44, data 1001 and file size 1046 give an
    // end of 1045.
    if (FPrevDataSize % 2 && uint64_t(size) == HeaderSize + FPrevDataSize + 1) end = size - 1;
    if (FStream->Seek(end, TSeekOrigin::soBeginning) != end) throw EAuException("Error writing wave file");
    FDataEnd = uint64_t(end);
    // The announced input is checked against the 4 GB limit before anything is written.
    if (FDataEnd + announced > kMaxDataEnd) Refuse("The wave file would exceed 4 GB");
  } else if (FRunType == wtDVIADPCM) {
    const std::size_t perBlock = ImaFramesPerBlock(FRunBlockAlign, channels);
    if (perBlock == 0) Refuse("Cannot encode into ADPCM blocks of this size.");
    // The header's sizes come from the announced bytes. 1,000,000 bytes of stereo are 250,000
    // frames; with 505 frames per 256-byte block, 495 + 1 blocks give 126,976 bytes. Finish
    // rewrites the header with the real counts.
    const uint64_t frames = announced / 2 / channels;
    const uint64_t dataSize = (frames / perBlock + 1) * FRunBlockAlign;  // one block more at the end
    if (kDVIADPCMHeaderSize + dataSize > kMaxDataEnd) Refuse("The wave file would exceed 4 GB");
    const TDVIADPCMHeader h = FillHeaderDVIADPCM(channels, rate, FRunBlockAlign, static_cast<uint32_t>(frames),
                                                 static_cast<uint32_t>(dataSize));
    WriteHeader(h.data(), kDVIADPCMHeaderSize);
    HeaderSize = FDataEnd = kDVIADPCMHeaderSize;
  } else {
    const bool ext = FRunType == wtExtPCM;
    const uint32_t headerSize = ext ? kWaveHeaderExtSize : kWaveHeaderSize;
    if (headerSize + announced > kMaxDataEnd) Refuse("The wave file would exceed 4 GB");
    // An unknown length is announced as the largest, until the end patches it.
    const uint32_t dataSize = FAnnounced >= 0 ? static_cast<uint32_t>(announced) : 0;
    std::vector<uint8_t> h;
    if (ext) {
      const TWaveHeaderExt e = FillHeaderExtPCM(channels, rate, bits, dataSize);
      h.assign(e.begin(), e.end());
    } else {
      const TWaveHeader p = FillHeaderPCM(channels, rate, bits, dataSize);
      h.assign(p.begin(), p.end());
    }
    // Both the RIFF size and the data size (the header's last 4 bytes) become 0xFFFFFFFF.
    if (FAnnounced < 0) {
      PutLE32(&h[4], 0xFFFFFFFFu);
      PutLE32(&h[headerSize - 4], 0xFFFFFFFFu);
    }
    WriteHeader(h.data(), headerSize);
    HeaderSize = FDataEnd = headerSize;
  }
  if (FRunType == wtDVIADPCM) {
    // ADPCM buffers: one block of 16-bit input samples and one encoded block.
    FPcm.assign(ImaFramesPerBlock(FRunBlockAlign, channels) * channels * 2, 0);
    FBlock.assign(FRunBlockAlign, 0);
  }
  FChannels = channels;
  // FReady lets Finish act only on a run that got this far.
  FReady = true;
}

bool TWaveOut::DoOutput(bool AAbort) {
  // Without permission to output, the call does no work and returns true. An abort returns false
  // without finishing; Done finishes the file.
  if (!CanOutput) return true;
  if (AAbort) return false;
  // Set when the last ADPCM block came up short; the next call finishes the file.
  if (EndOfInput) {
    Finish();
    return false;
  }
  if (FRunType != wtDVIADPCM) {
    uint8_t* data = nullptr;
    uint32_t bytes = kBufSize;
    FInput->GetData(data, bytes);
    // PCM is written as the input delivers it, and no data ends the run.
    if (bytes == 0 || !data) {
      Finish();
      return false;
    }
    Write(data, bytes);
    return true;
  }
  // One IMA ADPCM block: the rest of a block the input does not fill stays silent.
  std::fill(FPcm.begin(), FPcm.end(), 0);
  std::size_t filled = 0;
  while (filled < FPcm.size()) {
    // CopyData is called until the block is full or the input gives nothing. A call that finds the
    // input already exhausted still writes one silent block.
    const uint32_t got = FInput->CopyData(FPcm.data() + filled, static_cast<int32_t>(FPcm.size() - filled));
    if (got == 0) {
      EndOfInput = true;
      break;
    }
    filled += got;
  }
  // Only frames actually read count towards the frame count in the header.
  FFramesIn += filled / (2 * FChannels);
  // The bytes are copied into int16 storage for the encoder, and FEncodeState carries the
  // encoder's state from block to block.
  std::vector<int16_t> frames(FPcm.size() / 2);
  std::memcpy(frames.data(), FPcm.data(), FPcm.size());
  if (FChannels == 1)
    EncodeDVIADPCMMono(frames.data(), FRunBlockAlign, FEncodeState, FBlock.data());
  else
    EncodeDVIADPCMStereo(frames.data(), FRunBlockAlign, FEncodeState, FBlock.data());
  Write(FBlock.data(), FBlock.size());
  return true;
}

// Completes the file: the pad byte of odd data and size fields that say what the file
// holds. Data that ended before the announced size is not padded: the sizes say what was
// written, also after a failed write.
void TWaveOut::Finish() {
  // Runs once, and only after Prepare completed.
  if (FFinished || !FReady || !FStream) return;
  FFinished = true;
  const uint64_t dataSize = FDataEnd - HeaderSize;
  if (FRunType == wtDVIADPCM) {
    // ADPCM data is whole blocks, so there is no pad byte. An appended file gets its data size and
    // fact patched, with the fact as frames per block times every block; a new file gets its whole
    // header rewritten with the frames read.
    const uint32_t blocks = static_cast<uint32_t>(dataSize / FRunBlockAlign);
    if (FAppending) {
      WriteAt(FDataSizeOffs, static_cast<uint32_t>(dataSize));
      WriteAt(FLenOffs, static_cast<uint32_t>(ImaFramesPerBlock(FRunBlockAlign, FPrevCh) * blocks));
    } else {
      const TDVIADPCMHeader h = FillHeaderDVIADPCM(FChannels, FInput->SampleRate(), FRunBlockAlign,
                                                   static_cast<uint32_t>(FFramesIn), static_cast<uint32_t>(dataSize));
      WriteHeader(h.data(), kDVIADPCMHeaderSize);
    }
    // The RIFF size is the file end minus 8.
    WriteAt(4, static_cast<uint32_t>(FDataEnd - 8));
    return;
  }
  uint64_t fileEnd = FDataEnd;
  bool padded = true;
  // With a 44-byte header and 1001 data bytes, the pad goes at 1045, the data size is 1001, and
  // the RIFF size is 1046 - 8 = 1038.
  if (dataSize % 2) {
    const uint8_t pad = 0;
    padded = FStream->Seek(static_cast<int64_t>(FDataEnd), TSeekOrigin::soBeginning) == int64_t(FDataEnd) &&
             FStream->Write(&pad, 1) == 1;
    if (padded) ++fileEnd;
  }
  // The data size sits at the offset found in an appended file, or in the last 4 bytes of the
  // header this run wrote.
  const uint64_t sizeField = FAppending ? FDataSizeOffs : HeaderSize - 4;
  WriteAt(sizeField, static_cast<uint32_t>(dataSize));
  WriteAt(4, static_cast<uint32_t>(fileEnd - 8));
  // The sizes are patched even when the pad byte could not be written, and the failure is raised
  // afterwards.
  if (!padded) WriteFailed();
}

void TWaveOut::Done() {
  // A stopped or failed run still gets size fields for what it wrote; a stopped run whose
  // file cannot get them fails.
  bool Failed = false;
  try {
    Finish();
  } catch (const std::exception& E) {
    // An earlier failure keeps its own message; otherwise this error makes the run fail.
    Failed = !RunFailed();
    if (Failed) SetExceptionMessage(E.what());
  }
  // With FReady cleared, a later Finish does nothing until the next Prepare.
  FReady = false;
  ReleaseTargetStream(Failed);
  if (FInput) FInput->Flush();
}
