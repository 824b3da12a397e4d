// Shared pieces of the FLAC, Ogg Vorbis and WavPack tests: PCM made in C++, a reader that
// serves it, reading a reader out, and WAV files for the reference tools.
#pragma once

#include <signal.h>
#include <sys/resource.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "audio_files/ACS_Classes.h"
#include "audio_files/ACS_Wave.h"
#include "tags_test_files.h"
#include "tests/support/test_tones.h"
#include "tests/support/test_wav.h"

namespace codec_test {

using tags_files::Capture;
using tags_files::Quote;
using tags_files::ReadBytes;
using tags_files::RunQuiet;
using tags_files::TBytes;
using tags_files::TTempDir;
using tags_files::WriteBytes;

// Interleaved little-endian PCM of Bits (8 unsigned, 16, 24, 32 signed): a two-tone signal
// at about -3 dB with a little noise, so that every bit of the width varies.
inline TBytes Tone(unsigned Bits, unsigned Channels, unsigned Frames, unsigned Rate = 44100) {
  return velmor_test::TonePcm(Bits, Channels, Frames, Rate);
}

// Canonical 44-byte-header WAV files (format tag 1, or 3 for float).
using velmor_test::Wav;
using velmor_test::WavHeader;

// A sample format of the parameterised tests.
struct TFormat {
  unsigned Bits, Channels;
};

// A reader of PCM held in memory (no file): the source for the writers under test.
class TRawPcmIn : public TAuFileIn {
 public:
  TRawPcmIn(TBytes Data, unsigned Bits, unsigned Channels, unsigned Rate, bool SizeKnown = true)
      : FData(std::move(Data)), FBits(Bits), FChannels(Channels), FRate(Rate), FSizeKnown(SizeKnown) {
    SetFileName("memory");
  }
  ~TRawPcmIn() override { BeforeDestruction(); }

 protected:
  void OpenFile() override {
    std::lock_guard Lock(OpenCS);
    if (FOpened > 0) return;
    FValid = true;
    FBPS = FBits;
    FChan = FChannels;
    FSR = FRate;
    FSize = FSizeKnown ? int64_t(FData.size()) : -1;
    FAt = 0;
    ++FOpened;
  }
  void CloseFile() override {
    std::lock_guard Lock(OpenCS);
    FOpened = 0;
  }
  // Odd portions, so that writers meet partial blocks.
  void GetDataInternal(uint8_t*& Buffer, uint32_t& Bytes) override {
    const std::size_t Frame = FChannels * FBits / 8;
    std::size_t N = std::min<std::size_t>({std::size_t(Bytes), FData.size() - FAt, std::size_t(3000)});
    N -= N % Frame;
    Buffer = FData.data() + FAt;
    Bytes = static_cast<uint32_t>(N);
    FAt += N;
  }
  bool SeekInternal(int64_t& SampleNum) override {
    FAt = std::min<std::size_t>(FData.size(), std::size_t(SampleNum) * FChannels * FBits / 8);
    return true;
  }

 private:
  TBytes FData;
  unsigned FBits, FChannels, FRate;
  bool FSizeKnown;
  std::size_t FAt = 0;
};

// From now on this process writes no file past Bytes (none: no limit), as on a disk full
// there: a write across the limit is cut short and the next one fails. For a death test's
// child only (its report to the parent is a file too: lift the limit before it).
inline void LimitFileSize(std::int64_t Bytes) {
  ::signal(SIGXFSZ, SIG_IGN);
  rlimit Limit{};
  ::getrlimit(RLIMIT_FSIZE, &Limit);
  Limit.rlim_cur = Bytes < 0 ? Limit.rlim_max : rlim_t(Bytes);
  ::setrlimit(RLIMIT_FSIZE, &Limit);
}

// PCM in memory whose last bytes, once handed out, fill the disk at Limit bytes: the writer's
// final writes fail, while an encoder process it started before is not limited.
class TDiskFillsAtEndIn : public TRawPcmIn {
 public:
  TDiskFillsAtEndIn(TBytes Data, unsigned Bits, unsigned Channels, unsigned Rate, std::int64_t Limit)
      : TRawPcmIn(Data, Bits, Channels, Rate), FTotal(Data.size()), FLimit(Limit) {}
  ~TDiskFillsAtEndIn() override { BeforeDestruction(); }

 protected:
  void GetDataInternal(uint8_t*& Buffer, uint32_t& Bytes) override {
    TRawPcmIn::GetDataInternal(Buffer, Bytes);
    FDelivered += Bytes;
    if (FDelivered >= FTotal) LimitFileSize(FLimit);
  }

 private:
  std::size_t FTotal, FDelivered = 0;
  std::int64_t FLimit;
};

// An input that never ends: a tone at 44100 Hz of unknown length.
class TEndlessIn : public TAuFileIn {
 public:
  TEndlessIn() { SetFileName("endless"); }
  ~TEndlessIn() override { BeforeDestruction(); }

 protected:
  void OpenFile() override {
    std::lock_guard Lock(OpenCS);
    if (FOpened > 0) return;
    FValid = true;
    FBPS = 16;
    FChan = 2;
    FSR = 44100;
    FSize = -1;
    FSeekable = false;
    ++FOpened;
  }
  void CloseFile() override {
    std::lock_guard Lock(OpenCS);
    FOpened = 0;
  }
  void GetDataInternal(uint8_t*& Buffer, uint32_t& Bytes) override {
    if (FTone.empty()) FTone = Tone(16, 2, 4410);
    Bytes = std::min<uint32_t>(Bytes, uint32_t(FTone.size()));
    Bytes -= Bytes % 4;
    Buffer = FTone.data();
    FDelivered += Bytes;
  }
  bool SeekInternal(int64_t&) override { return false; }

 public:
  // Bytes handed out so far: a writer that has some is past its Prepare.
  uint64_t Delivered() const { return FDelivered; }

 private:
  TBytes FTone;
  std::atomic<uint64_t> FDelivered{0};
};

// Everything a reader delivers between Init and Flush.
inline TBytes ReadAll(TAuInput& In, uint32_t Portion = 4096) {
  TBytes Out;
  In.Init();
  for (;;) {
    uint8_t* P = nullptr;
    uint32_t N = Portion;
    In.GetData(P, N);
    if (N == 0) break;
    Out.insert(Out.end(), P, P + N);
  }
  In.Flush();
  return Out;
}

// The message a reader's Init raises ("" when it opens; it is flushed again then).
inline std::string InitMessage(TAuInput& In) {
  try {
    In.Init();
  } catch (const std::exception& E) {
    return E.what();
  }
  In.Flush();
  return "";
}

// Runs a writer on this thread; the message that ended the run ("" after a good one).
inline std::string RunToEnd(TAuOutput& Out) {
  try {
    Out.BlockingRun();
  } catch (const std::exception&) {
  }
  return Out.ExceptionMessage();
}

// PCM that a command writes to standard output (raw little-endian samples).
inline TBytes ToolPcm(const std::string& Command) {
  const std::string Out = Capture(Command);
  return TBytes(Out.begin(), Out.end());
}

// A second of two tones at -3 dB in a 32-bit float WAV file, made by sox at Path; returns
// what the WAV reader makes of it (32-bit integers), empty when sox failed.
inline TBytes FloatWav(const std::string& Path) {
  if (!RunQuiet("sox -n -r 44100 -c 2 -e floating-point -b 32 " + Quote(Path) + " synth 1 sine 1000 sine 1500 gain -3"))
    return {};
  TWaveIn Wav;
  Wav.SetFileName(Path);
  return ReadAll(Wav);
}

// Converts a WAV file with the writer; the message that ended the run.
inline std::string ConvertWav(TAuFileOut& Out, const std::string& From, const std::string& To) {
  TWaveIn Wav;
  Wav.SetFileName(From);
  Out.SetInput(&Wav);
  Out.SetFileName(To);
  return RunToEnd(Out);
}

}  // namespace codec_test
