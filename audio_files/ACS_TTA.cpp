/*
 * TTTAIn decodes a TrueAudio file from a descriptor: a named file is opened directly, while an
 * assigned stream is first copied into a temporary file. It reads the ID3 tags, builds the decoder
 * on the descriptor where the tag reading leaves it, and hands out each decoded block in slices;
 * it cannot seek. TTTAOut encodes into the target file's descriptor, or into a temporary file when
 * a stream was assigned. Finish appends the tags and copies any temporary file into the stream.
 * Prepare comes first, DoOutput repeats until the input ends, and Done finishes a run that the
 * input did not end.
 */
#include "audio_files/ACS_TTA.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "audio_files/PcmSamples.h"
#include "audio_files/TagFile.h"
#include "audio_files/TempFile.h"

namespace {

constexpr uint32_t kFramesPerPortion = 1024;

// Copies the whole stream into the descriptor, from the start of each.
bool CopyStreamToFile(TAuStream& AFrom, int ATo) {
  // Writes at explicit offsets from 0. A failed rewind or write returns false, while a read of 0
  // or less ends the copy as a success.
  if (AFrom.Seek(0, TSeekOrigin::soBeginning) != 0) return false;
  std::vector<uint8_t> Block(1 << 16);
  int64_t At = 0;
  for (;;) {
    const int64_t N = AFrom.Read(Block.data(), int64_t(Block.size()));
    if (N <= 0) return true;
    if (!velmor::tags::WriteAllAt(ATo, At, Block.data(), std::size_t(N))) return false;
    At += N;
  }
}

// Copies in 64 KiB blocks from the start of both. A short read of the descriptor throws, and a
// short write throws through WriteBuffer.
void CopyFileToStream(int AFrom, TAuStream& ATo) {
  const int64_t Size = velmor::tags::FileSize(AFrom);
  ATo.Seek(0, TSeekOrigin::soBeginning);
  std::vector<uint8_t> Block(1 << 16);
  for (int64_t At = 0; At < Size;) {
    const auto N = std::size_t(std::min<int64_t>(int64_t(Block.size()), Size - At));
    if (!velmor::tags::ReadAllAt(AFrom, At, Block.data(), N))
      throw EAuException("Unable to map temporary file to memory!");
    ATo.WriteBuffer(Block.data(), int64_t(N));
    At += int64_t(N);
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Reader

TTTAIn::~TTTAIn() { BeforeDestruction(); }

// With an assigned stream the decoder still needs a descriptor, so the stream's bytes go into a
// temporary file; with no stream object that file stays empty. The descriptor is rewound so that
// tags and audio are read from byte 0.
void TTTAIn::OpenHandle() {
  if (FStreamAssigned) {
    FFile = CreateTempFile("pcm");
    if (FFile < 0) throw EAuException("Unable to create temporary file!");
    if (FStream && !CopyStreamToFile(*FStream, FFile)) throw EAuException("Unable to map temporary file to memory!");
  } else {
    if (FWideFileName.empty()) throw EAuException("File name is not defined!");
    FFile = ::open(FWideFileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (FFile < 0) throw EAuException("Unable to open file for input!");
  }
  ::lseek(FFile, 0, SEEK_SET);
}

// ID3v1 at the end (the position is kept), then an ID3v2 tag in front, after which the audio
// begins. The common tags come from the ID3v2 tag, else from the ID3v1 tag.
void TTTAIn::ReadTags() {
  const int64_t At = velmor::tags::FilePosition(FFile);
  FId3v1Tags.ReadFromFile(FFile);
  velmor::tags::SetFilePosition(FFile, At);
  FId3v2Tags.Clear();
  // A missing ID3v2 tag is not an error. A tag that is present but unreadable throws, and OpenFile
  // then closes the descriptor.
  if (FId3v2Tags.Presents(FFile) && !FId3v2Tags.ReadFromFile(FFile))
    throw EAuException("Broken or unsupported Id3v2 tags was found!");
  FCommonTags.Clear();
  if (!FId3v2Tags.Empty()) {
    FCommonTags.SetTitle(FId3v2Tags.Title());
    FCommonTags.SetArtist(FId3v2Tags.Artist());
    FCommonTags.SetAlbum(FId3v2Tags.Album());
    FCommonTags.SetGenre(FId3v2Tags.Genre());
    FCommonTags.SetYear(FId3v2Tags.Year());
    FCommonTags.SetTrack(FId3v2Tags.Track());
  } else if (!FId3v1Tags.Empty()) {
    FCommonTags.SetTitle(FId3v1Tags.Title());
    FCommonTags.SetArtist(FId3v1Tags.Artist());
    FCommonTags.SetAlbum(FId3v1Tags.Album());
    FCommonTags.SetGenre(FId3v1Tags.Genre());
    // ID3v1 year and track are numbers, and 0 leaves the common field empty.
    if (FId3v1Tags.Year()) FCommonTags.SetYear(std::to_string(FId3v1Tags.Year()));
    if (FId3v1Tags.Track()) FCommonTags.SetTrack(std::to_string(FId3v1Tags.Track()));
  }
}

// Runs under OpenCS. A failure anywhere from opening to building the decoder closes the descriptor
// and rethrows, leaving FOpened at 0. A file that opens but has no rate, no channels, or a width
// other than 8, 16 or 24 bits stays open with FValid false, and GetDataInternal then hands out
// nothing.
void TTTAIn::OpenFile() {
  std::lock_guard Lock(OpenCS);
  if (FOpened > 0) return;
  TTALib();
  FValid = false;
  try {
    OpenHandle();
    ReadTags();
    FDecoder = std::make_unique<TTTADecoder>(FFile);
  } catch (...) {
    FDecoder.reset();
    if (FFile >= 0) ::close(FFile);
    FFile = -1;
    throw;
  }
  FSeekable = false;
  FPosition = 0;
  FBPS = FDecoder->BitsPerSample();
  FSR = FDecoder->SampleRate();
  FChan = FDecoder->Channels();
  // A header without a rate or channels gives no audio: nothing to divide by later.
  FValid = FSR != 0 && FChan != 0 && (FBPS == 8 || FBPS == 16 || FBPS == 24);
  const int32_t Length = FDecoder->DataLength();
  FTotalSamples = Length;
  // Gives bytes and whole seconds: 100000 samples of 16-bit stereo at 44100 Hz give 400000 bytes
  // and 2 seconds.
  FSize = Length < 0 ? -1 : int64_t(Length) * (FBPS / 8) * FChan;
  FTime = FValid && Length > 0 ? uint32_t(Length / int64_t(FSR)) : 0;
  FBuffer.clear();
  FBufferAt = 0;
  ++FOpened;
}

// Opens are not counted here: any close frees everything and sets FOpened to 0. An assigned stream
// is rewound to its start.
void TTTAIn::CloseFile() {
  std::lock_guard Lock(OpenCS);
  if (FOpened == 0) return;
  FDecoder.reset();
  FSeekable = true;
  if (FFile >= 0) ::close(FFile);
  FFile = -1;
  FBuffer.clear();
  FBufferAt = 0;
  if (FStreamAssigned && FStream) FStream->Seek(0, TSeekOrigin::soBeginning);
  FOpened = 0;
}

// Requests are capped at the bytes left of FSize. A new block is decoded only once the last one is
// fully handed out. Each call then returns the request cut to whole frames, at most what is left
// of the block. With 16-bit stereo and 1024-frame blocks (4096 bytes), two requests of 3001 give
// 3000 and then 1096.
void TTTAIn::GetDataInternal(uint8_t*& ABuffer, uint32_t& ABytes) {
  if (!Busy) throw EAuException("File for input is not opened!");
  ABuffer = nullptr;
  if (ABytes == 0) return;
  if (!FDecoder || !FValid) {
    ABytes = 0;
    return;
  }
  const int64_t Size = FSize;
  if (Size >= 0 && int64_t(ABytes) > Size - FPosition) ABytes = uint32_t(std::max<int64_t>(0, Size - FPosition));
  const unsigned Width = FBPS / 8;
  const uint32_t FrameBytes = Width * FChan;
  if (FBufferAt >= FBuffer.size()) {
    FBuffer.clear();
    FBufferAt = 0;
    const int32_t* Samples = nullptr;
    uint32_t Frames = 0;
    try {
      Frames = FDecoder->GetBlock(Samples);
    } catch (const ETTAException& E) {
      // The frames before the damage stand; the data ends here and says why.
      SetDamage(E.what());
    }
    // A decode error leaves Frames at 0: the buffer stays empty, ABytes becomes 0, and the data
    // ends with the damage recorded.
    FBuffer.resize(std::size_t(Frames) * FrameBytes);
    uint8_t* Out = FBuffer.data();
    for (std::size_t I = 0, N = std::size_t(Frames) * FChan; I < N; ++I, Out += Width)
      pcm::Write(Out, Width, Samples[I]);
  }
  const std::size_t Left = FBuffer.size() - FBufferAt;
  ABytes = uint32_t(std::min<std::size_t>(ABytes - ABytes % FrameBytes, Left));
  ABuffer = FBuffer.data() + FBufferAt;
  FBufferAt += ABytes;
}

// The file is opened with FSeekable false, and every seek is refused.
bool TTTAIn::SeekInternal(int64_t&) { return false; }

// ---------------------------------------------------------------------------------------
// Writer

TTTAOut::~TTTAOut() { Stop(false); }

// Only the temporary file is closed here. When FFile is the target stream's own descriptor, it
// stays open for ReleaseTargetStream.
void TTTAOut::CloseHandle() {
  if (FTempFile >= 0) ::close(FTempFile);
  FTempFile = -1;
  FFile = -1;
}

// The input is checked before anything is created; a file this run created is removed again
// when the run fails.
void TTTAOut::Prepare() {
  // FFrameSize rounds bits up to bytes, so 24-bit stereo gives 6. The frame count for the encoder
  // is the input size divided by the frame size, 0 when the size is unknown, capped at 0xFFFFFFFF.
  // Widths above 24 bits are declared IEEE float. FBufferIn holds one portion plus one frame, room
  // for a portion and the partial frame carried over.
  TTALib();
  if (!FStreamAssigned && FWideFileName.empty()) throw EAuException("File name is not defined!");
  FBufferInStart = 0;
  FInput->Init();
  const uint32_t Channels = FInput->Channels();
  FBits = FInput->BitsPerSample();
  const uint32_t Rate = FInput->SampleRate();
  FFrameSize = Channels * ((FBits + 7) / 8);
  try {
    OpenTargetStream();
  } catch (const EAuException& E) {
    // The file stream's message is the system's reason.
    throw EAuException("Unable to create file for output! (" + E.Message() + ")");
  }
  if (FStreamAssigned) {
    FTempFile = CreateTempFile("tta");
    if (FTempFile < 0) throw EAuException("Unable to create temporary file!");
    FFile = FTempFile;
  } else {
    // The writer opened the file itself, and the cast takes its stream as a handle stream so the
    // encoder writes to that descriptor.
    FFile = static_cast<TAuHandleStream*>(FStream)->Handle();
  }
  const int64_t Size = FInput->Size();
  const int64_t Length = FFrameSize && Size > 0 ? Size / FFrameSize : 0;
  FEncoder = std::make_unique<TTTAEncoder>(FFile, uint32_t(std::min<int64_t>(Length, 0xFFFFFFFF)), Rate, FBits,
                                           Channels, FBits > 24 ? TTA_FORMAT_IEEE_FLOAT : TTA_FORMAT_PCM);
  FBufferIn.assign(std::size_t(FFrameSize) * (kFramesPerPortion + 1), 0);
}

// Each call asks for 1024 frames, and a partial frame at the end of the data stays at the front of
// FBufferIn for the next call. With 4-byte frames, 2 bytes carried plus 4094 received give 1024
// frames and no carry. 4095 bytes received with none carried give 1023 frames and 3 bytes carried.
bool TTTAOut::DoOutput(bool AAbort) {
  if (!CanOutput || AAbort) return false;
  uint8_t* Data = nullptr;
  uint32_t Got = kFramesPerPortion * FFrameSize;
  FInput->GetData(Data, Got);
  // The input's end finishes the file here, so a failure is thrown inside the run.
  if (Got == 0 || !Data) {
    Finish();
    return false;
  }
  std::memcpy(FBufferIn.data() + FBufferInStart, Data, Got);
  const uint32_t Total = FBufferInStart + Got;
  const uint32_t Frames = Total / FFrameSize;
  const unsigned Width = (FBits + 7) / 8;
  // 8-bit input is unsigned with its zero at 128; the encoder takes signed samples.
  FBufferOut.resize(std::size_t(Frames) * (FFrameSize / Width));
  const uint8_t* In = FBufferIn.data();
  for (std::size_t I = 0; I < FBufferOut.size(); ++I, In += Width) FBufferOut[I] = pcm::Read(In, Width);
  if (!FEncoder->CompressBlock(FBufferOut.data(), Frames))
    throw ETTAException("Unable to compress block to TrueAudio-file! Error: \"" + FEncoder->Error() + "\"");
  FBufferInStart = Total - Frames * FFrameSize;
  std::memmove(FBufferIn.data(), FBufferIn.data() + std::size_t(Frames) * FFrameSize, FBufferInStart);
  return true;
}

// Run when the input ends, so that a failure here fails the run.
void TTTAOut::Finish() {
  // The encoder is moved out first, so after a throw Done does not finish a second time. The ID3v1
  // tag is written before the ID3v2 tag, and any temporary file is then copied into the assigned
  // stream.
  if (!FEncoder) return;
  std::unique_ptr<TTTAEncoder> Encoder = std::move(FEncoder);
  Encoder->Complete();
  if (!FId3v1Tags.Empty()) FId3v1Tags.WriteToFile(FFile, true);
  if (!FId3v2Tags.Empty()) FId3v2Tags.WriteToFile(FFile, false);
  if (FStreamAssigned && FStream) CopyFileToStream(FFile, *FStream);
}

void TTTAOut::Done() {
  // Finishes only while the encoder still exists and the run has not failed. An error there
  // becomes the run's message, and the target is released as failed. The temporary file is closed
  // before the target stream is released.
  bool Failed = false;
  if (FEncoder && !RunFailed()) {
    // A stopped run keeps what was compressed, as a complete file, or fails.
    try {
      Finish();
    } catch (const std::exception& E) {
      SetExceptionMessage(E.what());
      Failed = true;
    }
  }
  FEncoder.reset();
  CloseHandle();
  ReleaseTargetStream(Failed);
  FBufferIn.clear();
  FBufferOut.clear();
  FInput->Flush();
}
