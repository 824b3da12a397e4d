// The WAV recorder: file creation on the user-interface thread, formats, file modes, name
// switches and failures, checked on the files written.
#include <signal.h>
#include <sys/resource.h>

#include <cstring>
#include <fstream>

#include "RecorderFixtures.h"
#include "audio_chain/ALWaveLogger.h"
#include "platform/riff/RiffReader.h"

namespace {

// The format record and the data chunk of a WAV file as read back from disk.
struct TWaveFile {
  std::vector<std::uint8_t> Format;
  std::vector<std::uint8_t> Data;
};

TWaveFile ReadWave(const std::string& APath) {
  const riff::WaveLayout layout = riff::ReadWaveFile(APath);
  const auto bytes = velmor_test::ReadFile(APath);
  // The file must end at the data chunk plus its pad byte. With the data at offset 46, 2666 bytes
  // of data need a 2712-byte file and 2667 bytes need 2714.
  EXPECT_EQ(layout.dataOffset + layout.dataLength + (layout.dataLength & 1u), bytes.size());
  TWaveFile file;
  file.Format = layout.formatRecord;
  // Only dataLength bytes are copied, so the pad byte is not part of Data.
  file.Data.assign(bytes.begin() + static_cast<std::ptrdiff_t>(layout.dataOffset),
                   bytes.begin() + static_cast<std::ptrdiff_t>(layout.dataOffset + layout.dataLength));
  return file;
}

// The bytes of the buffers one after another, which is what a recording of them should hold.
std::vector<std::uint8_t> Concat(std::initializer_list<std::shared_ptr<TALAudioBuffer>> ABuffers) {
  std::vector<std::uint8_t> all;
  for (const auto& b : ABuffers) {
    const auto bytes = ALBytes(*b);
    all.insert(all.end(), bytes.begin(), bytes.end());
  }
  return all;
}

// What `sox --i -s` says of a file: its length in frames, or -1.
long SoxFrames(const std::string& APath) {
  // sox's errors are discarded; empty output, as when sox cannot read the file, gives -1.
  const std::string out = velmor_test::Capture("sox --i -s " + velmor_test::Quote(APath) + " 2>/dev/null");
  return out.empty() ? -1 : std::stol(out);
}

// A scripted source whose output pin is connected to the logger's input pin.
class WaveLogger : public TRecorderTest {
 protected:
  void Wire() {
    // Wire leaves the logger disabled, so each test sets its name and mode before enabling it.
    Logger.SetEnabled(false);  // as the application stores it
    Source.Pin.Connect(Logger.GetInputPin());
  }
  TALScriptedSource Source;
  TALWaveLogger Logger;
};

}  // namespace

TEST_F(WaveLogger, StandardFormatsGetThe18BytePcmHeaderOthersTheWholeExtensibleRecord) {
  struct TCase {
    std::uint32_t Rate;
    std::uint16_t Channels;
    std::uint16_t Bits;
    std::size_t Size;
  };
  // The expected header sizes: 44100/2/16 and 22050/1/8 expect the 18-byte record, and 48000
  // stereo and 24-bit expect all 40 bytes of the extensible format.
  const TCase cases[] = {{44100, 2, 16, 18}, {48000, 2, 16, 40}, {44100, 2, 24, 40}, {22050, 1, 8, 18}};
  Wire();
  for (const TCase& c : cases) {
    const std::string path = Path("format.wav");
    const TALWaveFormatExtensible format = ALTestFormat(c.Rate, c.Channels, c.Bits);
    Logger.SetFileName(path);
    Logger.SetEnabled(true);
    Source.Start(format);
    const auto a = ALNumbered(format, 1000, 1);
    const auto b = ALNumbered(format, 333, 2);
    Source.Pin.SubmitBuffer(a);
    Source.Pin.SubmitBuffer(b);
    Source.Pin.Stop();
    Logger.SetEnabled(false);

    const TWaveFile file = ReadWave(path);
    // The expected record is the first Size bytes of the format structure. For the short form, the
    // first two bytes become tag 1, little-endian, and bytes 16 and 17, the extension size, become
    // zero.
    std::vector<std::uint8_t> expected(reinterpret_cast<const std::uint8_t*>(&format),
                                       reinterpret_cast<const std::uint8_t*>(&format) + c.Size);
    if (c.Size == 18) {
      expected[0] = 1;  // PCM
      expected[1] = 0;
      expected[16] = expected[17] = 0;  // no extension
    }
    EXPECT_EQ(file.Format, expected) << c.Rate << "/" << c.Bits << "/" << c.Channels;
    EXPECT_EQ(file.Data, Concat({a, b}));
    // 1000 + 333 frames were sent.
    EXPECT_EQ(SoxFrames(path), 1333) << "sox reads " << path;
  }
}

// Buffers sent from another thread wait until the pump creates the file. Once it has, the logger
// leaves sync mode, so the second OnOtherThread's buffers are written without a pump.
TEST_F(WaveLogger, FromAnotherThreadTheFileIsCreatedOnlyByThePumpAndGetsAllDataInOrder) {
  Wire();
  const std::string path = Path("sync.wav");
  const auto format = ALTestFormat(44100);
  Logger.SetFileName(path);
  Logger.SetEnabled(true);
  std::vector<std::shared_ptr<TALAudioBuffer>> sent;
  for (std::uint32_t i = 0; i < 5; ++i) sent.push_back(ALNumbered(format, 512, i));
  OnOtherThread([&] {
    Source.Start(format);
    for (const auto& b : sent) Source.Pin.SubmitBuffer(b);
  });
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_TRUE(Logger.IsInSyncMode());
  EXPECT_GT(Pump(), 0u);
  EXPECT_FALSE(Logger.IsInSyncMode());
  OnOtherThread([&] {
    Source.Pin.SubmitBuffer(sent[0]);  // written at once now, on this thread
    Source.Pin.Stop();
  });
  // A pump with nothing left to handle returns 0, because the last buffer and the stop were dealt
  // with on the thread that sent them.
  EXPECT_EQ(Pump(), 0u);
  EXPECT_EQ(ReadWave(path).Data, Concat({sent[0], sent[1], sent[2], sent[3], sent[4], sent[0]}));
  EXPECT_TRUE(Raised().empty());
}

// The frame counts 100 to 104 make every buffer a different length, so a lost or repeated buffer
// shows in the data.
TEST_F(WaveLogger, ANameSwitchWhileRecordingLosesExactlyTheBufferThatRevealedIt) {
  Wire();
  const auto format = ALTestFormat(22050, 1, 8);
  std::vector<std::shared_ptr<TALAudioBuffer>> b;
  for (std::uint32_t i = 0; i < 5; ++i) b.push_back(ALNumbered(format, 100 + i, i));
  Logger.SetFileName(Path("one.wav"));
  Logger.SetEnabled(true);
  OnOtherThread([&] { Source.Start(format); });
  // This pump creates one.wav, so b[0] and b[1] are written as they arrive.
  Pump();
  OnOtherThread([&] {
    Source.Pin.SubmitBuffer(b[0]);
    Source.Pin.SubmitBuffer(b[1]);
  });
  Logger.SetFileName(Path("two.wav"));
  OnOtherThread([&] {
    Source.Pin.SubmitBuffer(b[2]);  // ends one.wav and asks for two.wav: not written
    Source.Pin.SubmitBuffer(b[3]);
  });
  // one.wav already reads as a whole file before any pump, while two.wav does not exist until the
  // pump creates it.
  EXPECT_EQ(ReadWave(Path("one.wav")).Data, Concat({b[0], b[1]}));
  EXPECT_FALSE(std::filesystem::exists(Path("two.wav")));
  Pump();
  OnOtherThread([&] {
    Source.Pin.SubmitBuffer(b[4]);
    Source.Pin.Stop();
  });
  EXPECT_EQ(ReadWave(Path("two.wav")).Data, Concat({b[3], b[4]}));
}

// first is 300 frames of 16-bit mono (600 bytes) and second is 100 frames (200 bytes). Truncate
// leaves only second. Append gives all 800 bytes. Override writes second over bytes 100 to 299 of
// first, so the file stays 600 bytes.
TEST_F(WaveLogger, TruncateReplacesAnExistingFileAppendContinuesItOverrideWritesFromCurrentSample) {
  Wire();
  const auto format = ALTestFormat(8000, 1, 16);
  const auto first = ALNumbered(format, 300, 1);
  const auto second = ALNumbered(format, 100, 2);
  const auto firstBytes = ALBytes(*first);
  const auto secondBytes = ALBytes(*second);
  std::vector<std::uint8_t> overridden = firstBytes;
  // 50 frames times 2 bytes per 16-bit mono frame gives byte 100.
  std::copy(secondBytes.begin(), secondBytes.end(), overridden.begin() + 50 * 2);
  struct TCase {
    TALLoggerFileMode Mode;
    std::vector<std::uint8_t> Expected;
    // The samples the logger reports after the second Start: 0 when the file is replaced, 300 when
    // the old data is kept.
    std::int64_t Logged;
  };
  const TCase cases[] = {
      {fmTruncate, secondBytes, 0}, {fmAppend, Concat({first, second}), 300}, {fmOverride, overridden, 300}};
  for (const TCase& c : cases) {
    const std::string path = Path("mode.wav");
    // Every case first writes first in truncate mode, so the previous case's file is replaced.
    Logger.SetFileMode(fmTruncate);
    Logger.SetFileName(path);
    Logger.SetEnabled(true);
    Source.Start(format);
    Source.Pin.SubmitBuffer(first);
    Source.Pin.Stop();

    Logger.SetFileMode(c.Mode);
    // The expected data shows the position taking effect only in override mode; append still
    // writes after the 300 existing frames.
    Logger.SetCurrentSample(50);
    Source.Start(format);
    EXPECT_EQ(Logger.GetSamplesCount(), c.Logged);
    Source.Pin.SubmitBuffer(second);
    Source.Pin.Stop();
    Logger.SetEnabled(false);
    EXPECT_EQ(ReadWave(path).Data, c.Expected) << c.Mode;
  }
}

// Appending mono to a stereo file fails at Start; the data sent afterwards and the stop leave the
// file's bytes unchanged.
TEST_F(WaveLogger, AppendingInAnotherFormatIsRefusedAndTheFileKept) {
  Wire();
  const std::string path = Path("other.wav");
  Logger.SetFileName(path);
  Logger.SetEnabled(true);
  Source.Start(ALTestFormat(44100));
  Source.Pin.SubmitBuffer(ALNumbered(ALTestFormat(44100), 64, 1));
  Source.Pin.Stop();
  const auto before = velmor_test::ReadFile(path);
  Logger.SetFileMode(fmAppend);
  EXPECT_THROW(Source.Start(ALTestFormat(44100, 1)), ESLException);
  Source.Pin.SubmitBuffer(ALNumbered(ALTestFormat(44100, 1), 64, 2));
  Source.Pin.Stop();
  EXPECT_EQ(velmor_test::ReadFile(path), before);
}

TEST_F(WaveLogger, AppendingToAFileOfZeroByteFramesIsRefusedAtOpenAndTheFileKept) {
  Wire();
  const std::string path = Path("empty-frames.wav");
  // A copy of a stored regression WAV whose block alignment is zero, so each of its frames is zero
  // bytes long.
  std::filesystem::copy_file(
      std::filesystem::path(VELMOR_TEST_SOURCE_DIR) /
          "tests/platform/avifile/fuzz/regressions/avifile_continue_fuzzer/wav-block-align-0.wav",
      path);
  const auto before = velmor_test::ReadFile(path);
  Logger.SetFileName(path);
  Logger.SetFileMode(fmAppend);
  Logger.SetEnabled(true);
  std::string refusal;
  try {
    Source.Start(ALTestFormat(8000, 1));
  } catch (const ESLException& e) {
    refusal = e.what();
  }
  // The refusal text is compared whole, codes included.
  EXPECT_EQ(refusal, "Can't open file : " + path + " . - 2147762278 - 80044066");
  Source.Pin.SubmitBuffer(ALNumbered(ALTestFormat(8000, 1), 64, 1));
  Source.Pin.Stop();
  EXPECT_EQ(velmor_test::ReadFile(path), before);
}

// Data from another thread that finds the file cannot be created raises nothing until the pump,
// and even then only once: the second batch and pump do not try the failed name again.
TEST_F(WaveLogger, AFileThatCannotBeCreatedIsReportedOnceOnTheUiThreadAndNotRetriedForThatName) {
  Wire();
  const std::string path = Path("missing/folder/x.wav");
  const auto format = ALTestFormat(44100);
  Logger.SetFileName(path);
  Logger.SetEnabled(true);
  OnOtherThread([&] {
    Source.Start(format);
    for (std::uint32_t i = 0; i < 5; ++i) Source.Pin.SubmitBuffer(ALNumbered(format, 64, i));
  });
  EXPECT_TRUE(Raised().empty());
  Pump();
  OnOtherThread([&] {
    for (std::uint32_t i = 0; i < 5; ++i) Source.Pin.SubmitBuffer(ALNumbered(format, 64, i));
  });
  Pump();
  EXPECT_EQ(Raised(), std::vector<std::string>{"Can't open file : " + path +
                                               " . (No such file or directory) - 2147762287 - 8004406f"});
  // After the failure the logger is not started.
  EXPECT_FALSE(Logger.IsStarted());

  // Another name is tried with the next data.
  const std::string good = Path("good.wav");
  Logger.SetFileName(good);
  const auto b = ALNumbered(format, 64, 9);
  // The first buffer after the new name only leads the pump to create good.wav; as in the
  // name-switch test it is not written, so good.wav holds only b.
  OnOtherThread([&] { Source.Pin.SubmitBuffer(ALNumbered(format, 64, 8)); });
  Pump();
  OnOtherThread([&] {
    Source.Pin.SubmitBuffer(b);
    Source.Pin.Stop();
  });
  EXPECT_EQ(ReadWave(good).Data, ALBytes(*b));
  // The successful file adds no report to the single failure.
  EXPECT_EQ(Raised().size(), 1u);
}

TEST_F(WaveLogger, AHandledErrorIsReportedOnceWithItsCodeAndNothingRaised) {
  Wire();
  int calls = 0;
  std::string text;
  // The handler marks the error handled, so nothing is raised; across ten submissions it is called
  // only once.
  Logger.SetOnError([&](TObject*, const std::string& AText, int ACode, bool& AHandled) {
    ++calls;
    // The code is cast to unsigned before printing, so it appears as a positive decimal.
    text = AText + " " + std::to_string(static_cast<std::uint32_t>(ACode));
    AHandled = true;
  });
  Logger.SetFileName(Path("nowhere/x.wav"));
  Logger.SetEnabled(true);
  Source.Start(ALTestFormat(44100));
  for (int i = 0; i < 10; ++i) Source.SubmitFrames(ALTestFormat(44100), 64);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(text, "Can't open file : " + Path("nowhere/x.wav") + " . (No such file or directory) 2147762287");
  EXPECT_TRUE(Raised().empty());
}

// Two complete start, buffer and stop sequences are queued from another thread before a single
// pump; in append mode both recordings end up in the file, in order.
TEST_F(WaveLogger, AStreamEndDoesNotDropTheNextStartQueuedBehindIt) {
  Wire();
  const std::string path = Path("queued.wav");
  const auto format = ALTestFormat(44100);
  const auto a = ALNumbered(format, 256, 1);
  const auto b = ALNumbered(format, 256, 2);
  Logger.SetFileMode(fmAppend);
  Logger.SetFileName(path);
  Logger.SetEnabled(true);
  OnOtherThread([&] {
    Source.Start(format);
    Source.Pin.SubmitBuffer(a);
    Source.Pin.Stop();
    Source.Start(format);
    Source.Pin.SubmitBuffer(b);
    Source.Pin.Stop();
  });
  Pump();
  EXPECT_EQ(ReadWave(path).Data, Concat({a, b}));
}

TEST_F(WaveLogger, CloseWhileDataArrivesKeepsTheClosedFileAndDisablingKeepsItOpen) {
  Wire();
  const std::string path = Path("close.wav");
  const auto format = ALTestFormat(44100);
  const auto a = ALNumbered(format, 128, 1);
  const auto b = ALNumbered(format, 128, 2);
  Logger.SetFileName(path);
  Logger.SetEnabled(true);
  Source.Start(format);
  Source.Pin.SubmitBuffer(a);
  // Disabling does not close the file: the buffer sent while disabled is skipped, and writing
  // resumes after re-enabling.
  Logger.SetEnabled(false);
  Source.Pin.SubmitBuffer(b);  // ignored, the file stays open
  Logger.SetEnabled(true);
  Source.Pin.SubmitBuffer(b);
  Logger.Close();
  // After Close, new data does not reopen or extend the file.
  Source.Pin.SubmitBuffer(a);  // the closed recording is not begun again
  Source.Pin.SubmitBuffer(a);
  EXPECT_EQ(ReadWave(path).Data, Concat({a, b}));
  EXPECT_FALSE(Logger.IsStarted());
}

TEST_F(WaveLogger, AnEmptyFileNameWritesNothingAndRaisesNothing) {
  Wire();
  Logger.SetEnabled(true);
  OnOtherThread([&] {
    Source.Start(ALTestFormat(44100));
    for (int i = 0; i < 4; ++i) Source.SubmitFrames(ALTestFormat(44100), 64);
  });
  // With no file name the pump has at most one item to handle, no file appears in the test folder
  // and nothing is raised.
  EXPECT_LE(Pump(), 1u);
  EXPECT_FALSE(Logger.IsStarted());
  EXPECT_TRUE(std::filesystem::is_empty(Dir));
  EXPECT_TRUE(Raised().empty());
}

TEST_F(WaveLogger, ProgressAndTimesCountFramesAtTheStreamRate) {
  Wire();
  std::vector<std::pair<std::int64_t, std::int64_t>> progress;
  Logger.SetOnProgress(
      [&](TObject*, std::int64_t ACount, std::int64_t ACurrent) { progress.emplace_back(ACount, ACurrent); });
  Logger.SetFileName(Path("p.wav"));
  Logger.SetEnabled(true);
  const auto format = ALTestFormat(8000, 1);
  OnOtherThread([&] {
    Source.Start(format);
    Source.SubmitFrames(format, 4000);
    Source.SubmitFrames(format, 4000);
  });
  Pump();
  OnOtherThread([&] { Source.SubmitFrames(format, 2000); });
  // 10000 frames at 8000 Hz is 1.25 s, and 12500000 puts the times in units of 10^-7 s. Setting
  // 5000000 (0.5 s) therefore gives sample 4000.
  EXPECT_EQ(Logger.GetCurrentSample(), 10000);
  EXPECT_EQ(Logger.GetCurrentTime(), 12500000);
  Logger.SetCurrentTime(5000000);
  EXPECT_EQ(Logger.GetCurrentSample(), 4000);
  EXPECT_EQ(Logger.GetDurationTime(), 0);
  Pump();
  using P = std::pair<std::int64_t, std::int64_t>;
  // One progress report per buffer, each with count 0 and the running frame total: 4000, 8000,
  // 10000.
  EXPECT_EQ(progress, (std::vector<P>{P{0, 4000}, P{0, 8000}, P{0, 10000}}));
}

TEST_F(WaveLogger, AWriteFailureEndsTheFileValidWithWhatItHoldsAndIsReportedOnce) {
  Wire();
  const std::string path = Path("full.wav");
  const auto format = ALTestFormat(44100);
  Logger.SetFileName(path);
  Logger.SetEnabled(true);
  Source.Start(format);
  struct rlimit saved {};
  ::getrlimit(RLIMIT_FSIZE, &saved);
  // SIGXFSZ is ignored so that going past the size limit makes the write fail instead of ending
  // the process.
  const auto old = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  // 40 buffers of 4096 stereo 16-bit frames (16 KiB each) come to 640 KiB, well past this 256 KiB
  // limit.
  small.rlim_cur = 256 * 1024;  // as a full disk
  ::setrlimit(RLIMIT_FSIZE, &small);
  int raised = 0;
  std::string text;
  for (int i = 0; i < 40; ++i) {
    try {
      Source.Pin.SubmitBuffer(ALNumbered(format, 4096, static_cast<std::uint32_t>(i)));
    } catch (const ESLException& e) {
      ++raised;
      text = e.what();
    }
  }
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, old);
  Source.Pin.Stop();
  // The failure is thrown once; the later buffers are dropped without another exception.
  EXPECT_EQ(raised, 1);
  EXPECT_EQ(text, "Can't write file : " + path + " . (File too large) - 2147762286 - 8004406e");
  const TWaveFile file = ReadWave(path);
  EXPECT_LE(file.Data.size(), 256u * 1024);
  // Whatever the file holds is a whole number of 4-byte frames, and sox counts the same frames.
  EXPECT_EQ(file.Data.size() % 4, 0u);
  EXPECT_EQ(SoxFrames(path), static_cast<long>(file.Data.size() / 4));
}

TEST_F(WaveLogger, AppendingPastFourGibibytesStopsWithAnErrorBeforeTheSizesWrap) {
  Wire();
  // A sparse existing file with room for 1000 frames.
  const std::string path = Path("big.wav");
  const auto format = ALTestFormat(44100);
  Logger.SetFileName(path);
  Logger.SetEnabled(true);
  Source.Start(format);
  Source.Pin.Stop();
  // RIFF header 12 + fmt chunk header 8 + 18-byte PCM record + data chunk header 8 = 46 bytes.
  const std::uint64_t header = 12 + 8 + 18 + 8;
  // The RIFF size, 38 + data, ends up 4001 below 0xFFFFFFFF: 4000 bytes, or 1000 frames of 4
  // bytes, fit before the 32-bit sizes would wrap.
  const std::uint64_t data = (0xFFFFFFFFull - (header - 8) - 1) - 4000;
  // Enlarging the empty recording makes a sparse file, and its two size fields are patched to
  // match: the RIFF size at offset 4 and the data size at offset 42.
  std::filesystem::resize_file(path, header + data);
  {
    std::fstream patch(path, std::ios::binary | std::ios::in | std::ios::out);
    const std::uint32_t riff = static_cast<std::uint32_t>(header - 8 + data);
    const std::uint32_t size = static_cast<std::uint32_t>(data);
    patch.seekp(4).write(reinterpret_cast<const char*>(&riff), 4);
    patch.seekp(static_cast<std::streamoff>(header - 4)).write(reinterpret_cast<const char*>(&size), 4);
  }
  Logger.SetFileMode(fmAppend);
  Source.Start(format);
  // 600 frames (2400 bytes) fit in the 4000 bytes left; the next 600 would not, so that submission
  // throws.
  Source.Pin.SubmitBuffer(ALNumbered(format, 600, 1));
  EXPECT_THROW(Source.Pin.SubmitBuffer(ALNumbered(format, 600, 2)), ESLException);
  Source.Pin.SubmitBuffer(ALNumbered(format, 600, 3));  // dropped: the file is complete
  Source.Pin.Stop();
  const riff::WaveLayout layout = riff::ReadWaveFile(path);
  EXPECT_EQ(layout.dataLength, data + 2400);
  EXPECT_EQ(std::filesystem::file_size(path), header + data + 2400);
}

// A new name while the logger is disabled but still started ends the file at once, without waiting
// for more data.
TEST_F(WaveLogger, ANewNameWhileDisabledEndsTheFileAtOnce) {
  Wire();
  const std::string path = Path("ended.wav");
  const auto a = ALNumbered(ALTestFormat(44100), 100, 1);
  Logger.SetFileName(path);
  Logger.SetEnabled(true);
  Source.Start(ALTestFormat(44100));
  Source.Pin.SubmitBuffer(a);
  Logger.SetEnabled(false);
  EXPECT_TRUE(Logger.IsStarted());
  Logger.SetFileName("");
  EXPECT_FALSE(Logger.IsStarted());
  EXPECT_EQ(ReadWave(path).Data, ALBytes(*a));
}
