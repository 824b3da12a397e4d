/*
 * Reads and writes FLAC files through libFLAC's stream callbacks, which reach the reader or writer
 * through the client pointer and share its fields. The reader's OpenFile runs the decoder through
 * the metadata blocks to learn the format, length and Vorbis comments. Each later GetDataInternal
 * on an empty buffer decodes one block, which DecWriteCBFunc interleaves into Buff, and then hands
 * the block out in whole frames. The writer's Prepare initializes the input and configures an
 * encoder, DoOutput feeds it interleaved integers block by block, and Finish or Done completes the
 * file, while the write callback swaps the encoder's Vorbis comment block for one built from
 * FTags.
 */
#include "audio_files/ACS_FLAC.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "audio_files/FLACLib.h"
#include "audio_files/PcmSamples.h"
#include "audio_files/VorbisComments.h"

namespace {

// The Vorbis comment keys, in the order the writer emits them.
const char* const kCommentKeys[] = {"title",
                                    "artist",
                                    "album",
                                    "date",
                                    "genre",
                                    "tracknumber",
                                    "discnumber",
                                    "replaygain_reference_loudness",
                                    "replaygain_track_gain",
                                    "replaygain_track_peak",
                                    "replaygain_album_gain",
                                    "replaygain_album_peak"};

// Compares a length-counted name with a NUL-terminated key, folding only ASCII capitals, so
// "TITLE" matches "title" but "TITLES" does not because the lengths differ.
bool SameTextNoCase(const char* ALeft, std::size_t ALength, const char* ARight) {
  const std::size_t BLength = std::strlen(ARight);
  if (ALength != BLength) return false;
  for (std::size_t I = 0; I < ALength; ++I) {
    const auto X = static_cast<unsigned char>(ALeft[I]);
    const auto Y = static_cast<unsigned char>(ARight[I]);
    if ((X >= 'A' && X <= 'Z' ? X + 32 : X) != (Y >= 'A' && Y <= 'Z' ? Y + 32 : Y)) return false;
  }
  return true;
}

// Little-endian, as the Vorbis comment body requires: 0x00000102 appends 02 01 00 00.
void PutLE32(std::vector<uint8_t>& AOut, uint32_t AV) {
  // One insert of four bytes: GCC 12 warns falsely (-Wstringop-overflow) on four push_backs.
  const uint8_t Bytes[4] = {static_cast<uint8_t>(AV), static_cast<uint8_t>(AV >> 8), static_cast<uint8_t>(AV >> 16),
                            static_cast<uint8_t>(AV >> 24)};
  AOut.insert(AOut.end(), Bytes, Bytes + 4);
}

// A frame's channels interleaved into containers of W bytes. With the width fixed (and the
// usual stereo unrolled) the stores are plain ones: the decode of a long file spends far
// less here than in a store that asks for its width every sample.
template <unsigned W>
void Interleave(uint8_t* AOut, const FLAC__int32* const ASamples[], uint32_t AFrames, uint32_t AChannels,
                unsigned AShift) {
  // The shift goes through uint32_t so that moving a negative sample up is not signed overflow; a
  // shift of 4 turns 0x0ABC into 0xABC0, which puts the stored bits at the top of the container.
  const auto Sample = [AShift](FLAC__int32 AValue) {
    return static_cast<int32_t>(static_cast<uint32_t>(AValue) << AShift);
  };
  if (AChannels == 2) {
    const FLAC__int32* Left = ASamples[0];
    const FLAC__int32* Right = ASamples[1];
    // AOut moves one whole frame, both channels of W bytes, per pass.
    for (uint32_t F = 0; F < AFrames; ++F, AOut += 2 * W) {
      pcm::Write(AOut, W, Sample(Left[F]));
      pcm::Write(AOut + W, W, Sample(Right[F]));
    }
    return;
  }
  // ASamples holds one array per channel; the output is frame by frame, with the channels in order
  // inside each frame.
  for (uint32_t F = 0; F < AFrames; ++F)
    for (uint32_t C = 0; C < AChannels; ++C, AOut += W) pcm::Write(AOut, W, Sample(ASamples[C][F]));
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Reader

TFLACIn::~TFLACIn() { BeforeDestruction(); }

// Opens the file first, so the comments can be read before Init; opening an already open file does
// not read it again.
const TVorbisTags& TFLACIn::VorbisComments() {
  OpenFile();
  return FComments;
}

// End of stream is reported before reading once the position reaches the size, and also for a read
// that yields nothing. An exception must not pass through libFLAC, so it becomes ABORT, which
// makes the pending process_single fail.
FLAC__StreamDecoderReadStatus TFLACIn::DecReadCBFunc(const FLAC__StreamDecoder*, FLAC__byte ABuffer[], size_t* ABytes,
                                                     void* AClient) {
  auto* Self = static_cast<TFLACIn*>(AClient);
  try {
    TAuStream* S = Self->FStream;
    if (S->GetPosition() >= S->GetSize()) {
      *ABytes = 0;
      return FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
    }
    const int64_t N = S->Read(ABuffer, static_cast<int64_t>(*ABytes));
    *ABytes = N > 0 ? static_cast<size_t>(N) : 0;
    return *ABytes == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
  } catch (...) {
    *ABytes = 0;
    return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
  }
}

// Succeeds only when the stream lands exactly on the requested offset; an unseekable source tells
// libFLAC that seeking is unsupported.
FLAC__StreamDecoderSeekStatus TFLACIn::DecSeekCBFunc(const FLAC__StreamDecoder*, FLAC__uint64 AOffset, void* AClient) {
  auto* Self = static_cast<TFLACIn*>(AClient);
  if (!Self->FSeekable) return FLAC__STREAM_DECODER_SEEK_STATUS_UNSUPPORTED;
  try {
    const auto To = static_cast<int64_t>(AOffset);
    return Self->FStream->Seek(To, TSeekOrigin::soBeginning) == To ? FLAC__STREAM_DECODER_SEEK_STATUS_OK
                                                                   : FLAC__STREAM_DECODER_SEEK_STATUS_ERROR;
  } catch (...) {
    return FLAC__STREAM_DECODER_SEEK_STATUS_ERROR;
  }
}

// FSize is 0 from the start of OpenFile until STREAMINFO gives a length, and stays 0 when it gives
// none; in that case the position is reported unsupported.
FLAC__StreamDecoderTellStatus TFLACIn::DecTellCBFunc(const FLAC__StreamDecoder*, FLAC__uint64* AOffset, void* AClient) {
  auto* Self = static_cast<TFLACIn*>(AClient);
  if (Self->FSize == 0) return FLAC__STREAM_DECODER_TELL_STATUS_UNSUPPORTED;
  try {
    const int64_t At = Self->FStream->GetPosition();
    if (At < 0) return FLAC__STREAM_DECODER_TELL_STATUS_ERROR;
    *AOffset = static_cast<FLAC__uint64>(At);
    return FLAC__STREAM_DECODER_TELL_STATUS_OK;
  } catch (...) {
    return FLAC__STREAM_DECODER_TELL_STATUS_ERROR;
  }
}

FLAC__StreamDecoderLengthStatus TFLACIn::DecLengthCBFunc(const FLAC__StreamDecoder*, FLAC__uint64* ALength,
                                                         void* AClient) {
  auto* Self = static_cast<TFLACIn*>(AClient);
  try {
    const int64_t Size = Self->FStream->GetSize();
    if (Size < 0) return FLAC__STREAM_DECODER_LENGTH_STATUS_ERROR;
    *ALength = static_cast<FLAC__uint64>(Size);
    return FLAC__STREAM_DECODER_LENGTH_STATUS_OK;
  } catch (...) {
    return FLAC__STREAM_DECODER_LENGTH_STATUS_ERROR;
  }
}

// A stream that throws counts as ended, so the decoder stops instead of asking again.
FLAC__bool TFLACIn::DecEOFCBFunc(const FLAC__StreamDecoder*, void* AClient) {
  auto* Self = static_cast<TFLACIn*>(AClient);
  try {
    return Self->FStream->GetPosition() >= Self->FStream->GetSize();
  } catch (...) {
    return true;
  }
}

// Interleaves one block into Buff. A frame that disagrees with STREAMINFO (other channel
// count or width) cannot be laid out in the announced format: the file is treated as broken.
FLAC__StreamDecoderWriteStatus TFLACIn::DecWriteCBFunc(const FLAC__StreamDecoder*, const FLAC__Frame* AFrame,
                                                       const FLAC__int32* const ASamples[], void* AClient) {
  auto* Self = static_cast<TFLACIn*>(AClient);
  // FChan is still 0 when no STREAMINFO was read. The width check is against the stored bits, not
  // the container. FValid false makes a failed process_single end the data in GetDataInternal
  // instead of raising.
  if (Self->FChan == 0 || AFrame->header.channels != Self->FChan ||
      AFrame->header.bits_per_sample != Self->FStoredBits) {
    Self->FValid = false;
    return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
  }
  const unsigned Width = Self->FBPS / 8;
  Self->FBlockSize = AFrame->header.blocksize;
  // For example, 4096 frames in 3-byte containers with 2 channels give 24576 bytes.
  Self->BytesPerBlock = Self->FBlockSize * Width * Self->FChan;
  // Buff only grows here, so a short last block reuses the larger buffer.
  if (Self->Buff.size() < Self->BytesPerBlock) Self->Buff.resize(Self->BytesPerBlock);
  uint8_t* Out = Self->Buff.data();
  // Zero when the stored bits fill the container.
  const unsigned Shift = Self->FBPS - Self->FStoredBits;
  switch (Width) {
    case 1: Interleave<1>(Out, ASamples, Self->FBlockSize, Self->FChan, Shift); break;
    case 2: Interleave<2>(Out, ASamples, Self->FBlockSize, Self->FChan, Shift); break;
    case 3: Interleave<3>(Out, ASamples, Self->FBlockSize, Self->FChan, Shift); break;
    // Widths other than 1, 2 and 3 are treated as 4, the only other container OpenFile accepts.
    default: Interleave<4>(Out, ASamples, Self->FBlockSize, Self->FChan, Shift); break;
  }
  // FBlockDecoded tells the caller of process_single that this call produced audio and not only
  // metadata; FAnyBlock records that the file has audio at all.
  Self->FBlockDecoded = true;
  Self->FAnyBlock = true;
  return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void TFLACIn::DecMetadataCBProc(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* AMetadata, void* AClient) {
  auto* Self = static_cast<TFLACIn*>(AClient);
  // The last-block flag ends the metadata loops of OpenFile and SeekInternal.
  if (AMetadata->is_last) Self->EndOfMetadata = true;
  // Read again after a reset, the blocks must not undo what the open and the range set.
  if (Self->FOpened > 0) return;
  if (AMetadata->type == FLAC__METADATA_TYPE_STREAMINFO) {
    const auto& Info = AMetadata->data.stream_info;
    Self->FSR = Info.sample_rate;
    Self->FChan = Info.channels;
    Self->FStoredBits = Info.bits_per_sample;
    Self->FBPS = pcm::ContainerBytes(Info.bits_per_sample) * 8;
    Self->FFileFrames = static_cast<int64_t>(Info.total_samples);
    // For example, 44100 frames of 16 bits in 2 channels give 176400 bytes; a total_samples of 0
    // gives FSize 0.
    Self->FSize = Self->FFileFrames * (Self->FBPS / 8) * Self->FChan;
    Self->MinFrameSize = Info.min_framesize;
  } else if (AMetadata->type == FLAC__METADATA_TYPE_VORBIS_COMMENT) {
    Self->ReadComments(AMetadata->data.vorbis_comment);
  }
}

// Any decoder error marks the file invalid. During opening this ends the metadata loop; while
// reading, a failed decode then ends the data instead of raising.
void TFLACIn::DecErrorCBProc(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* AClient) {
  static_cast<TFLACIn*>(AClient)->FValid = false;
}

// Keeps only entries whose name is one of kCommentKeys and stores them under the lowercase key.
// Entries without text or without '=' are skipped, and the value is everything after the first
// '='.
void TFLACIn::ReadComments(const FLAC__StreamMetadata_VorbisComment& AComments) {
  for (FLAC__uint32 I = 0; I < AComments.num_comments; ++I) {
    const auto& Entry = AComments.comments[I];
    if (Entry.entry == nullptr) continue;
    const auto* Text = reinterpret_cast<const char*>(Entry.entry);
    const void* Eq = std::memchr(Text, '=', Entry.length);
    if (Eq == nullptr) continue;
    const auto NameLength = static_cast<std::size_t>(static_cast<const char*>(Eq) - Text);
    for (const char* Key : kCommentKeys) {
      if (SameTextNoCase(Text, NameLength, Key)) {
        FComments.SetValue(Key, TTagValue::Wide(std::string(Text + NameLength + 1, Entry.length - NameLength - 1)));
        break;
      }
    }
  }
}

void TFLACIn::ReleaseDecoder() {
  if (_decoder == nullptr) return;
  const TFLACLib& Lib = FLACLib();
  // finish returns false when MD5 checking was on and the decoded audio did not match the
  // signature; the result is kept in FSignatureValid.
  FSignatureValid = Lib.FLAC__stream_decoder_finish(_decoder);
  Lib.FLAC__stream_decoder_delete(_decoder);
  _decoder = nullptr;
}

void TFLACIn::OpenFile() {
  std::lock_guard Lock(OpenCS);
  const TFLACLib& Lib = FLACLib();
  // Already open: only the common tags are refreshed from the comments read at opening.
  if (FOpened > 0) {
    CommonTagsFromComments(FComments, FCommonTags);
    return;
  }
  // Checked before anything is cleared, so a reader without a source keeps its state.
  if (FStream == nullptr && FWideFileName.empty()) throw EAuException("File name is not assigned");
  ClearTags();
  FComments.Clear();
  // Outside the try block: from here on, the catch block releases the stream again.
  OpenSourceStream();
  try {
    // Starts out valid; the callbacks and the checks below can only clear it.
    FValid = true;
    FSR = FChan = FBPS = FStoredBits = 0;
    FSize = 0;
    FBlockSize = BytesPerBlock = 0;
    FAnyBlock = FBlockDecoded = FAtEnd = false;
    FFileFrames = 0;
    _decoder = Lib.FLAC__stream_decoder_new();
    if (_decoder == nullptr) throw EAuException("Failed to initialize the FLAC decoder.");
    if (!Lib.FLAC__stream_decoder_set_md5_checking(_decoder, FCheckMD5Signature))
      throw EAuException("Internal error 113, please report to Quellix developers");
    // Without this, libFLAC passes only STREAMINFO to the metadata callback, and the Vorbis
    // comments would never reach ReadComments.
    Lib.FLAC__stream_decoder_set_metadata_respond_all(_decoder);
    if (Lib.FLAC__stream_decoder_init_stream(_decoder, DecReadCBFunc, DecSeekCBFunc, DecTellCBFunc, DecLengthCBFunc,
                                             DecEOFCBFunc, DecWriteCBFunc, DecMetadataCBProc, DecErrorCBProc,
                                             this) != FLAC__STREAM_DECODER_INIT_STATUS_OK)
      throw EAuException("Failed to set up the FLAC decoder.");
    FComments.Clear();
    EndOfMetadata = false;
    // A stream that ends before its last metadata block (or never has one) is not FLAC.
    while (!EndOfMetadata && FValid) {
      // A failed step, or a state at or past END_OF_STREAM, means the metadata never ended
      // properly, so the file is invalid and the loop ends.
      if (!Lib.FLAC__stream_decoder_process_single(_decoder) ||
          Lib.FLAC__stream_decoder_get_state(_decoder) >= FLAC__STREAM_DECODER_END_OF_STREAM)
        FValid = false;
    }
    Buff.clear();
    Buff.shrink_to_fit();
    // Equal start and end means empty to GetDataInternal, so the first read decodes a block.
    BufStart = BufEnd = 0;
    if (FChan == 0 || FSR == 0 || FStoredBits == 0 || FStoredBits > 32) FValid = false;
  } catch (...) {
    if (_decoder) {
      Lib.FLAC__stream_decoder_delete(_decoder);
      _decoder = nullptr;
    }
    ReleaseSourceStream();
    throw;
  }
  // Here FSize is already set from STREAMINFO, as CountFrames requires.
  CountFrames();
  // Counted as open even when invalid, so the getters do not reopen the file, and CloseFile still
  // releases the decoder and the stream.
  ++FOpened;
  if (FValid) CommonTagsFromComments(FComments, FCommonTags);
}

void TFLACIn::CloseFile() {
  std::lock_guard Lock(OpenCS);
  if (FOpened == 0) return;
  ReleaseDecoder();
  Buff.clear();
  Buff.shrink_to_fit();
  ReleaseSourceStream();
  FOpened = 0;
}

void TFLACIn::GetDataInternal(uint8_t*& ABuffer, uint32_t& ABytes) {
  if (!Busy) throw EAuException("The Stream is not opened");
  const TFLACLib& Lib = FLACLib();
  // The buffer is used up when start meets end; a new block is decoded only then.
  if (BufStart >= BufEnd) {
    BufStart = BufEnd = 0;
    FBlockDecoded = false;
    // FAtEnd is set by EndOfData or by a seek to the very end.
    if (_decoder == nullptr || FAtEnd) {
      EndOfData(ABuffer, ABytes);
      return;
    }
    if (!Lib.FLAC__stream_decoder_process_single(_decoder)) {
      // End of stream, or a frame the callbacks rejected (FValid false), ends the data quietly;
      // any other failed decode raises.
      if (Lib.FLAC__stream_decoder_get_state(_decoder) == FLAC__STREAM_DECODER_END_OF_STREAM || !FValid) {
        EndOfData(ABuffer, ABytes);
        return;
      }
      throw EAuException("Error reading FLAC file");
    }
    // A step can succeed with nothing decoded. If no block was ever decoded and bytes remain, the
    // stream holds no readable frames and this raises; otherwise the data is over.
    if (!FBlockDecoded) {
      if (!FAnyBlock && FStream->GetPosition() < FStream->GetSize()) throw EAuException("Sinc lost or corrupt data");
      EndOfData(ABuffer, ABytes);
      return;
    }
    BufEnd = BytesPerBlock;
  }
  uint32_t Want = ABytes;
  // Only whole multiples of FSampleSize are handed out: 1000 bytes wanted with FSampleSize 6 gives
  // 996.
  if (FSampleSize > 0) Want -= Want % FSampleSize;
  // Never more than the block still holds; the rest comes from later calls.
  if (Want > BufEnd - BufStart) Want = BufEnd - BufStart;
  ABuffer = Buff.data() + BufStart;
  ABytes = Want;
  BufStart += Want;
}

// The data ends here; short of what STREAMINFO announced, the file is damaged (cut off or
// broken frames): what was decoded stands, and the run says so.
void TFLACIn::EndOfData(uint8_t*& ABuffer, uint32_t& ABytes) {
  ABuffer = nullptr;
  ABytes = 0;
  FAtEnd = true;
  // FPosition counts the bytes delivered, and a known size that was not reached marks the data as
  // damaged.
  if (FSize > 0 && FPosition < FSize) SetDamage("Error reading FLAC file");
}

// libFLAC's absolute seek hands the write callback the target's block starting at the
// target frame, so that block is kept and reading goes on exactly at SampleNum.
bool TFLACIn::SeekInternal(int64_t& ASampleNum) {
  // Affects only the decoder a later OpenFile creates, and stays off from then on.
  FCheckMD5Signature = false;
  const TFLACLib& Lib = FLACLib();
  // The buffer is emptied whatever the outcome, so no data from before the seek is handed out.
  BufStart = BufEnd = 0;
  if (_decoder == nullptr || ASampleNum < 0) return false;
  FAtEnd = false;
  // Seeking exactly to the end leaves nothing to decode; FAtEnd makes the next read end the data.
  if (FFileFrames > 0 && ASampleNum == FFileFrames) {
    FAtEnd = true;
    return true;
  }
  FBlockDecoded = false;
  if (Lib.FLAC__stream_decoder_seek_absolute(_decoder, static_cast<FLAC__uint64>(ASampleNum))) {
    // When the seek decoded the target's block, the buffer holds it; otherwise the next read
    // decodes one.
    if (FBlockDecoded) BufEnd = BytesPerBlock;
    return true;
  }
  // The decoder must be reset after a failed seek; it then starts over at the first frame.
  Lib.FLAC__stream_decoder_reset(_decoder);
  // The metadata is read again, and DecMetadataCBProc ignores its contents because FOpened > 0.
  EndOfMetadata = false;
  while (!EndOfMetadata && Lib.FLAC__stream_decoder_process_single(_decoder) &&
         Lib.FLAC__stream_decoder_get_state(_decoder) < FLAC__STREAM_DECODER_END_OF_STREAM) {
  }
  // Falls back to the range start, or to 0 when that is 0 or cannot be reached, and reports that
  // position through ASampleNum. The false result still says the requested frame was not reached.
  ASampleNum = FStartSample;
  if (ASampleNum > 0 && Lib.FLAC__stream_decoder_seek_absolute(_decoder, static_cast<FLAC__uint64>(ASampleNum))) {
    if (FBlockDecoded) BufEnd = BytesPerBlock;
  } else {
    ASampleNum = 0;
  }
  return false;
}

// ---------------------------------------------------------------------------------------
// Writer

TFLACOut::~TFLACOut() { Stop(false); }

// Loose mid-side needs mid-side, so enabling it turns mid-side on as well.
void TFLACOut::SetEnableLooseMidSideStereo(bool AValue) {
  FEnableLooseMidSideStereo = AValue;
  if (AValue) FEnableMidSideStereo = true;
}

// Exhaustive model search turns on full mid-side and turns off the loose variant.
void TFLACOut::SetBestModelSearch(bool AValue) {
  FBestModelSearch = AValue;
  if (AValue) {
    FEnableMidSideStereo = true;
    FEnableLooseMidSideStereo = false;
  }
}

// Lays out one metadata block: type 4 (a Vorbis comment) with 128 added for the last block, a
// 24-bit big-endian body length, then a body of a little-endian length-prefixed vendor string, an
// entry count and length-prefixed entries. Tags with empty values are left out. The body length is
// 4 + vendor length + 4 + the sum of (4 + entry length).
std::vector<uint8_t> TFLACOut::BuildCommentsBlock(const TVorbisTags& ATags, bool ALast) {
  static const std::string kVendor = "VENDOR=Hacked";
  std::vector<std::string> Entries;
  for (const char* Key : kCommentKeys) {
    const std::string Value = ATags.GetAsWideString(Key);
    if (!Value.empty()) Entries.push_back(std::string(Key) + "=" + Value);
  }
  std::vector<uint8_t> Body;
  PutLE32(Body, static_cast<uint32_t>(kVendor.size()));
  Body.insert(Body.end(), kVendor.begin(), kVendor.end());
  PutLE32(Body, static_cast<uint32_t>(Entries.size()));
  for (const auto& E : Entries) {
    PutLE32(Body, static_cast<uint32_t>(E.size()));
    Body.insert(Body.end(), E.begin(), E.end());
  }
  const auto Length = static_cast<uint32_t>(Body.size());
  std::vector<uint8_t> Block(4 + Body.size());
  Block[0] = static_cast<uint8_t>(4 | (ALast ? 128 : 0));
  Block[1] = static_cast<uint8_t>(Length >> 16);
  Block[2] = static_cast<uint8_t>(Length >> 8);
  Block[3] = static_cast<uint8_t>(Length);
  std::copy(Body.begin(), Body.end(), Block.begin() + 4);
  return Block;
}

// True only when every byte was written. A short write keeps the stream's error code for
// EncodeFailure, while a write that throws leaves FWriteError as it was.
bool TFLACOut::WriteAll(const void* AData, size_t ABytes) {
  try {
    if (FStream->Write(AData, static_cast<int64_t>(ABytes)) == static_cast<int64_t>(ABytes)) return true;
    FWriteError = FStream->WriteError();
  } catch (...) {
  }
  return false;
}

// The encoder stops at a write the stream refused: its reason is the failure's.
std::string TFLACOut::EncodeFailure() const { return AuWithReason("Failed to encode data.", FWriteError); }

// The first block whose type is Vorbis comment is replaced by one built from FTags. It keeps the
// original's last-block flag so that the chain of metadata blocks still ends correctly.
// BolckInserted makes the swap happen only once per run.
FLAC__StreamEncoderWriteStatus TFLACOut::EncWriteCBFunc(const FLAC__StreamEncoder*, const FLAC__byte ABuffer[],
                                                        size_t ABytes, uint32_t, uint32_t, void* AClient) {
  auto* Self = static_cast<TFLACOut*>(AClient);
  if (!Self->BolckInserted && ABytes > 0 && (ABuffer[0] & 127) == FLAC__METADATA_TYPE_VORBIS_COMMENT) {
    Self->BolckInserted = true;
    const auto Block = BuildCommentsBlock(Self->FTags, (ABuffer[0] & 128) != 0);
    return Self->WriteAll(Block.data(), Block.size()) ? FLAC__STREAM_ENCODER_WRITE_STATUS_OK
                                                      : FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
  }
  return Self->WriteAll(ABuffer, ABytes) ? FLAC__STREAM_ENCODER_WRITE_STATUS_OK
                                         : FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
}

// With the tell callback, this lets libFLAC go back and rewrite STREAMINFO once the length is
// known.
FLAC__StreamEncoderSeekStatus TFLACOut::EncSeekCBFunc(const FLAC__StreamEncoder*, FLAC__uint64 AOffset, void* AClient) {
  auto* Self = static_cast<TFLACOut*>(AClient);
  try {
    const auto To = static_cast<int64_t>(AOffset);
    return Self->FStream->Seek(To, TSeekOrigin::soBeginning) == To ? FLAC__STREAM_ENCODER_SEEK_STATUS_OK
                                                                   : FLAC__STREAM_ENCODER_SEEK_STATUS_ERROR;
  } catch (...) {
    return FLAC__STREAM_ENCODER_SEEK_STATUS_ERROR;
  }
}

FLAC__StreamEncoderTellStatus TFLACOut::EncTellCBFunc(const FLAC__StreamEncoder*, FLAC__uint64* AOffset,
                                                      void* AClient) {
  auto* Self = static_cast<TFLACOut*>(AClient);
  try {
    const int64_t At = Self->FStream->GetPosition();
    if (At < 0) return FLAC__STREAM_ENCODER_TELL_STATUS_ERROR;
    *AOffset = static_cast<FLAC__uint64>(At);
    return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
  } catch (...) {
    return FLAC__STREAM_ENCODER_TELL_STATUS_ERROR;
  }
}

void TFLACOut::Prepare() {
  const TFLACLib& Lib = FLACLib();
  if (FStream == nullptr && FWideFileName.empty()) throw EAuException("File name is not assigned.");
  // The input first: a source that cannot be read leaves no file behind.
  FInput->Init();
  OpenTargetStream();
  // FFinished stays true until the encoder is initialized, so a failure before that point does not
  // lead Done to call finish.
  EndOfInput = false;
  FFinished = true;
  BolckInserted = false;
  FWriteError = 0;
  _encoder = Lib.FLAC__stream_encoder_new();
  if (_encoder == nullptr) throw EAuException("Failed to initialize FLAC encoder.");
  FBits = FInput->BitsPerSample();
  FChannels = FInput->Channels();
  // Only whole-byte widths from 8 to 32 bits and at least one channel can be encoded. The input
  // was already initialized, so it is flushed before raising.
  if (FBits % 8 != 0 || FBits < 8 || FBits > 32 || FChannels == 0) {
    FInput->Flush();
    throw EAuException("Failed to initialize FLAC encoder.");
  }
  Lib.FLAC__stream_encoder_set_verify(_encoder, FVerify);
  Lib.FLAC__stream_encoder_set_channels(_encoder, FChannels);
  Lib.FLAC__stream_encoder_set_bits_per_sample(_encoder, FBits);
  Lib.FLAC__stream_encoder_set_sample_rate(_encoder, FInput->SampleRate());
  if (FChannels == 2) {
    Lib.FLAC__stream_encoder_set_do_mid_side_stereo(_encoder, FEnableMidSideStereo);
    Lib.FLAC__stream_encoder_set_loose_mid_side_stereo(_encoder, FEnableLooseMidSideStereo);
  }
  Lib.FLAC__stream_encoder_set_blocksize(_encoder, FBlockSize);
  // A level of 0 or more uses libFLAC's presets; a negative level applies each setting below on
  // its own.
  if (FCompressionLevel >= 0) {
    Lib.FLAC__stream_encoder_set_compression_level(_encoder, static_cast<uint32_t>(FCompressionLevel));
  } else {
    Lib.FLAC__stream_encoder_set_max_lpc_order(_encoder, FMaxLPCOrder);
    // Keeps the bits plus the coefficient precision at 31 or less: 24 bits with a precision of 10
    // lowers it to 7.
    if (FBits + FQLPCoeffPrecision > 31) FQLPCoeffPrecision = static_cast<uint16_t>(FBits < 31 ? 31 - FBits : 0);
    Lib.FLAC__stream_encoder_set_qlp_coeff_precision(_encoder, FQLPCoeffPrecision);
    Lib.FLAC__stream_encoder_set_do_qlp_coeff_prec_search(_encoder, FQLPCoeffPrecisionSearch);
    Lib.FLAC__stream_encoder_set_min_residual_partition_order(_encoder, FMinResidualPartitionOrder);
    Lib.FLAC__stream_encoder_set_max_residual_partition_order(_encoder, FMaxResidualPartitionOrder);
    Lib.FLAC__stream_encoder_set_do_exhaustive_model_search(_encoder, FBestModelSearch);
  }
  // Frames are the bytes divided by width and channels: 1764000 bytes of 16-bit stereo gives
  // 441000. The estimate is set only when the input's size is known.
  const int64_t Size = FInput->Size();
  if (Size > 0 && FBits >= 8 && FChannels > 0)
    Lib.FLAC__stream_encoder_set_total_samples_estimate(
        _encoder, static_cast<FLAC__uint64>(std::nearbyint(double(Size) / double(FBits / 8) / double(FChannels))));
  if (Lib.FLAC__stream_encoder_init_stream(_encoder, EncWriteCBFunc, EncSeekCBFunc, EncTellCBFunc, EncMetadataCBFunc,
                                           this) != FLAC__STREAM_ENCODER_INIT_STATUS_OK) {
    FInput->Flush();
    // The header could not be written (a full disk): that is a write failure.
    if (Lib.FLAC__stream_encoder_get_state(_encoder) == FLAC__STREAM_ENCODER_CLIENT_ERROR)
      throw EAuException(EncodeFailure());
    throw EAuException("Failed to initialize FLAC encoder.");
  }
  FFinished = false;
  // One block of interleaved bytes: 16-bit stereo with 4096-frame blocks gives 16384.
  FBufSize = (FBits / 8) * FBlockSize * FChannels;
  Buffer.assign(FBufSize, 0);
}

bool TFLACOut::DoOutput(bool AAbort) {
  // Nothing to do yet, but the run goes on.
  if (!CanOutput) return true;
  if (AAbort) return false;
  // The input ended on an earlier call: the file is completed now.
  if (EndOfInput) {
    Finish();
    return false;
  }
  bool Eof = false;
  // Fewer bytes than asked may come back; the batch that arrives with Eof is still encoded.
  const uint32_t Got = FInput->FillBuffer(Buffer.data(), FBufSize, Eof);
  if (Eof) EndOfInput = true;
  const unsigned Width = FBits / 8;
  // A trailing partial sample or frame is dropped.
  const uint32_t Count = Got / Width;
  const uint32_t Frames = Count / FChannels;
  if (Frames == 0) {
    Finish();
    return false;
  }
  FSamples.resize(Count);
  const uint8_t* In = Buffer.data();
  // libFLAC wants one int32_t per sample, interleaved, so each container is widened.
  for (uint32_t I = 0; I < Count; ++I, In += Width) FSamples[I] = pcm::Read(In, Width);
  if (!FLACLib().FLAC__stream_encoder_process_interleaved(_encoder, FSamples.data(), Frames))
    throw EAuException(EncodeFailure());
  return true;
}

// The last partial block and the STREAMINFO rewrite happen here, while a failure can
// still fail the run.
void TFLACOut::Finish() {
  // Runs at most once; FFinished also keeps Done from finishing a second time.
  if (FFinished || _encoder == nullptr) return;
  FFinished = true;
  if (!FLACLib().FLAC__stream_encoder_finish(_encoder)) throw EAuException(EncodeFailure());
}

void TFLACOut::Done() {
  bool Failed = false;
  if (_encoder) {
    const TFLACLib& Lib = FLACLib();
    // A stopped run keeps what was encoded, as a complete file, or fails.
    if (!FFinished && !Lib.FLAC__stream_encoder_finish(_encoder) && !RunFailed()) {
      SetExceptionMessage(EncodeFailure());
      Failed = true;
    }
    FFinished = true;
    Lib.FLAC__stream_encoder_delete(_encoder);
    _encoder = nullptr;
  }
  Buffer.clear();
  FSamples.clear();
  // Failed tells the release to delete the file this run created, as it does for RunFailed.
  ReleaseTargetStream(Failed);
  FInput->Flush();
}
