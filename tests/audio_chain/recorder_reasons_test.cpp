// Both recorders into a folder that is read-only, full when the take begins, full in the middle
// of it, or that refuses the take's last write: the raised text keeps the recorder's own words
// and its code, and says the system's reason between them; a take that could not begin leaves
// no file.
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "OggFixtures.h"
#include "RecorderFixtures.h"
#include "audio_chain/ALOggLogger.h"
#include "audio_chain/ALVorbisCompressor.h"
#include "audio_chain/ALWaveLogger.h"
#include "tests/support/test_tmpfs.h"

namespace {

// From now on no file of this process grows past ABytes (-1: no limit), as on a full disk.
void LimitFileSize(long long ABytes) {
  ::signal(SIGXFSZ, SIG_IGN);
  rlimit limit{};
  ::getrlimit(RLIMIT_FSIZE, &limit);
  limit.rlim_cur = ABytes < 0 ? limit.rlim_max : static_cast<rlim_t>(ABytes);
  ::setrlimit(RLIMIT_FSIZE, &limit);
}

// One recorder behind a source: the WAV recorder, or the Vorbis encoder and the Ogg writer.
struct TRecorder {
  virtual ~TRecorder() = default;
  virtual void Begin(const std::string& APath) = 0;
  TALScriptedSource Source;
};

struct TWaveRecorder : TRecorder {
  void Begin(const std::string& APath) override {
    Source.Pin.Connect(Logger.GetInputPin());
    Logger.SetFileName(APath);
    Logger.SetEnabled(true);
  }
  TALWaveLogger Logger;
};

struct TOggRecorder : TRecorder {
  void Begin(const std::string& APath) override {
    Source.Pin.Connect(Encoder.GetInputPin());
    Encoder.GetOutputPin().Connect(Writer.GetInputPin());
    Writer.SetFileName(APath);
  }
  TALVorbisCompressor Encoder;
  TALOggLogger Writer;
};

class RecorderReasons : public TRecorderTest {};

TEST_F(RecorderReasons, AFullOrReadOnlyFolderIsRaisedWithTheSystemsReasonBeforeTheCode) {
  enum TStage { ReadOnly, FullAtOpen, FullHalfWay, LastWriteRefused };
  const struct {
    const char* Name;
    std::function<std::unique_ptr<TRecorder>()> Make;
    const char* Ext;
  } recorders[] = {{"WAV recorder", [] { return std::make_unique<TWaveRecorder>(); }, ".wav"},
                   {"Ogg writer", [] { return std::make_unique<TOggRecorder>(); }, ".ogg"}};
  const struct {
    TStage Stage;
    const char* Name;
  } stages[] = {{ReadOnly, "read-only"},
                {FullAtOpen, "full at open"},
                {FullHalfWay, "full half way"},
                {LastWriteRefused, "the last write refused"}};
  const auto format = ALTestFormat(44100);
  for (const auto& r : recorders)
    for (const auto& [stage, stageName] : stages) {
      SCOPED_TRACE(std::string(r.Name) + ", " + stageName);
      velmor_test::TTmpfs folder(Path(std::string("small-") + r.Ext + "-" + stageName), "1m");
      if (!folder.Mounted) GTEST_SKIP() << folder.Why;
      const std::string path = (folder.Folder / (std::string("take") + r.Ext)).string();
      if (stage == ReadOnly) {
        ASSERT_TRUE(folder.ReadOnly(true));
      }
      if (stage == FullAtOpen) {
        ASSERT_TRUE(folder.Fill());
      }
      auto recorder = r.Make();
      recorder->Begin(path);
      std::vector<std::string> raised;
      const auto send = [&](const std::function<void()>& AStep) {
        try {
          AStep();
        } catch (const std::exception& e) {
          raised.push_back(e.what());
        }
        Pump();
      };
      send([&] { recorder->Source.Start(format); });
      for (std::uint32_t i = 0; i < 30; ++i) {
        if (i == 15 && stage == FullHalfWay) {
          ASSERT_TRUE(folder.Fill());
        }
        // The take's last buffer (and the Ogg writer's final pages) meet a file that cannot grow.
        if (i == 29 && stage == LastWriteRefused)
          LimitFileSize(static_cast<long long>(std::filesystem::file_size(path)) + 1);
        send([&] { recorder->Source.Pin.SubmitBuffer(ALSine(format, i * 4096, 4096)); });
      }
      send([&] { recorder->Source.Pin.Stop(); });
      LimitFileSize(-1);
      for (const std::string& text : Raised()) raised.push_back(text);
      const std::string reason = stage == ReadOnly           ? "Read-only file system"
                                 : stage == LastWriteRefused ? "File too large"
                                                             : "No space left on device";
      ASSERT_EQ(raised.size(), 1u) << (raised.empty() ? "" : raised.back());
      std::string expected;
      if (r.Ext == std::string(".wav")) {
        const char* text = stage == ReadOnly     ? "Can't open file : "
                           : stage == FullAtOpen ? "Can't set format : "
                                                 : "Can't write file : ";
        const char* code = stage == ReadOnly ? "2147762287 - 8004406f" : "2147762286 - 8004406e";
        expected = text + path + " . (" + reason + ") - " + code;
      } else if (stage == ReadOnly) {
        expected = "Cannot create " + path + ". (" + reason + ")";
      } else {
        expected = "Can't write file : " + path + " . (" + reason + ") - " +
                   (stage == LastWriteRefused ? "27 - 1b" : "28 - 1c");
      }
      EXPECT_EQ(raised[0], expected);
      // Where no take could be begun none is left, not even an empty file.
      if (stage == ReadOnly || stage == FullAtOpen) {
        EXPECT_EQ(folder.Listing(), std::vector<std::string>{});
      }
      recorder.reset();
      if (stage == ReadOnly) {
        ASSERT_TRUE(folder.ReadOnly(false));
      }
    }
}

}  // namespace
