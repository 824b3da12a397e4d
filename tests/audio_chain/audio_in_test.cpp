/*
 * Drives TALAudioIn against virtual wave devices whose clock the test advances by hand, and once
 * against an ALSA device that disconnects, recording every operation it sends downstream in a
 * thread-safe sink. The tests follow a capture through its life: a pump request and a start
 * carrying the format, forty device buffers kept queued, one supplied buffer per full device
 * buffer, and one end stop per stream. They also cover failures reported to a handler or raised, a
 * lost device, a stop racing a buffer downstream, bit-exact recording and open handles after
 * stops.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>

#include "ALPinFixtures.h"
#include "AudioDeviceFixtures.h"
#include "audio_chain/ALAudioIn.h"
#include "audio_chain/ALStreamOperations.h"
#include "platform/pack/SLErrors.h"
#include "tests/platform/winmm/AlsaTestConfig.h"
#include "tests/support/test_files.h"
#include "tests/support/test_tones.h"
#include "tests/support/test_wav.h"

namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;
using winmm::VirtualWaveBackend;

// The errors a capture reports, "text code", from whichever thread it reports them on.
class TCaptureErrors {
 public:
  // Registers the handler on construction and marks each error handled so nothing is raised; the
  // list is guarded by a mutex because errors may arrive on the capture thread while the test
  // reads them.
  explicit TCaptureErrors(TALAudioIn& AIn) : FIn(AIn) {
    AIn.SetOnError([this](TObject*, const std::string& AText, int ACode, bool& AHandled) {
      std::lock_guard lock(FMutex);
      FTold.push_back(AText + " " + std::to_string(ACode));
      AHandled = true;
    });
  }
  // Clears the handler before this object goes, since the handler captures this; copying is
  // deleted for the same reason.
  ~TCaptureErrors() { FIn.SetOnError({}); }
  TCaptureErrors(const TCaptureErrors&) = delete;
  TCaptureErrors& operator=(const TCaptureErrors&) = delete;
  // Returns a copy taken under the lock, so callers can compare or poll it without holding the
  // mutex.
  std::vector<std::string> Told() const {
    std::lock_guard lock(FMutex);
    return FTold;
  }

 private:
  TALAudioIn& FIn;
  mutable std::mutex FMutex;
  std::vector<std::string> FTold;
};

class AudioIn : public ::testing::Test {
 protected:
  // 512 frames of 16-bit stereo are 2048 bytes per buffer, and 512 frames at 48000 Hz last about
  // 10667 microseconds, the step the tests advance the device by.
  void SetUp() override {
    in.GetOutputPin().Connect(sink.Pin);
    in.GetAudioFormat().SetSampleRate(48000);
    in.GetAudioFormat().SetBits(16);
    in.GetAudioFormat().SetCountChannels(2);
    in.GetAudioFormat().SetBufferSize(512);
  }
  int DataCount() const { return sink.Count<TOWSuppliedBufferOperation>(); }

  // Declared in this order, so the input is destroyed first, then the sink it feeds, then the
  // virtual devices it opened.
  TScopedVirtualDevices devices;
  TALThreadSafeSink sink;
  TALAudioIn in;
};

TEST_F(AudioIn, QueuesFortyBuffersAndReplacesEachFullOne) {
  in.SetEnabled(true);
  EXPECT_TRUE(in.GetEnabled());
  const auto all = sink.All();
  ASSERT_GE(all.size(), 2u);
  EXPECT_TRUE(all[0]->Is<TOWPumpRequestOperation>());
  ASSERT_TRUE(all[1]->Is<TOWStartWaveOperation>());
  EXPECT_EQ(all[1]->As<TOWStartWaveOperation>()->GetWaveFormat().Format.nSamplesPerSec, 48000u);
  EXPECT_EQ(in.BuffersInDriver(), 40u);
  EXPECT_EQ(devices.CountEvents("in.add 2048"), 40u);
  EXPECT_EQ(devices.CountEvents("in.open Virtual Input 48000/16/2"), 1u);
  EXPECT_EQ(devices.CountEvents("in.start"), 1u);

  for (int k = 1; k <= 3; ++k) {
    devices.Backend->Advance(microseconds(10667));  // 512 frames
    // Each step fills one device buffer: it must reach the sink and be replaced by a new add,
    // keeping forty in the driver.
    ASSERT_TRUE(ALWaitUntil([&] { return DataCount() == k && devices.CountEvents("in.add") == 40u + k; }));
    EXPECT_EQ(in.BuffersInDriver(), 40u);
  }
  const auto buffers = sink.Buffers();
  ASSERT_EQ(buffers.size(), 3u);
  EXPECT_EQ(buffers[0]->GetByteSize(), 2048u);
  EXPECT_EQ(buffers[0]->GetSamplesPerSecond(), 48000u);
  EXPECT_FALSE(buffers[1]->IsEqualToValue(0));  // the tone
}

TEST_F(AudioIn, AStopSendsNoPartBufferAndExactlyOneEndStop) {
  in.SetEnabled(true);
  // One full buffer and a third of the next; the stop must not send the partial one downstream.
  devices.Backend->Advance(microseconds(10667 + 5000));
  ASSERT_TRUE(ALWaitUntil([&] { return DataCount() == 1 && in.BuffersInDriver() == 40u; }));
  in.SetEnabled(false);
  EXPECT_FALSE(in.GetEnabled());
  EXPECT_FALSE(in.IsOpen());
  EXPECT_EQ(in.BuffersInDriver(), 0u);
  EXPECT_EQ(DataCount(), 1);
  EXPECT_EQ(sink.Count<TOWEndStopOperation>(), 1);
  EXPECT_TRUE(sink.All().back()->Is<TOWEndStopOperation>());
  EXPECT_EQ(devices.Backend->OpenHandles(), 0u);
  // A second disable sends no further stop.
  in.SetEnabled(false);
  EXPECT_EQ(sink.Count<TOWStopOperation>(), 1);
}

TEST_F(AudioIn, StartWhileEnabledDoesNothingAndAnUnknownNameRecordsFromTheMapper) {
  in.SetDeviceName("No such microphone");
  // Repeated starts before enabling open the device once, and an unknown name falls back to the
  // mapper, here the Virtual Input device.
  in.Start();
  in.Start();
  in.SetEnabled(true);
  EXPECT_EQ(devices.CountEvents("in.open Virtual Input"), 1u);
  EXPECT_EQ(sink.Count<TOWStartWaveOperation>(), 1);
}

TEST_F(AudioIn, AFailedOpenEndsTheStreamItStarted) {
  devices.Backend->InjectFailure(winmm::WaveOp::Open, winmm::MMSYSERR_ALLOCATED);
  std::vector<std::string> errors;
  in.SetOnError([&](TObject*, const std::string& AText, int ACode, bool& AHandled) {
    errors.push_back(AText + " " + std::to_string(ACode));
    AHandled = true;
  });
  // The handler receives the failed open with code 4, and the stream already announced downstream
  // is ended with one end stop.
  in.SetEnabled(true);
  EXPECT_EQ(errors, std::vector<std::string>{"Can't open audio device. 4"});
  EXPECT_FALSE(in.GetEnabled());
  EXPECT_EQ(sink.Count<TOWStartWaveOperation>(), 1);
  EXPECT_EQ(sink.Count<TOWEndStopOperation>(), 1);
  in.SetEnabled(true);  // the device opens now
  EXPECT_TRUE(in.GetEnabled());
  EXPECT_EQ(in.BuffersInDriver(), 40u);
}

// The device goes away mid-capture: what it recorded reaches downstream, then one error says
// it records nothing more; the stop that follows ends the stream and closes the device, and
// the next start records again.
TEST_F(AudioIn, ADeviceLostMidCaptureIsToldOnceAndTheNextStartRecords) {
  // Errors from a lost device arrive on the capture thread, hence the locked collector.
  TCaptureErrors errors(in);
  const auto told = [&] { return errors.Told(); };
  in.SetEnabled(true);
  devices.Backend->Advance(microseconds(10667));
  ASSERT_TRUE(ALWaitUntil([&] { return DataCount() == 1 && in.BuffersInDriver() == 40u; }));
  devices.Backend->InjectLoss(winmm::WaveDirection::Input, 1);
  devices.Backend->Advance(microseconds(10667 + 5000));  // one more, and a part of the next
  ASSERT_TRUE(ALWaitUntil([&] { return !told().empty(); }));
  EXPECT_EQ(told(), std::vector<std::string>{std::string(KALAudioInRecordError) + " 6"});
  EXPECT_EQ(in.BuffersInDriver(), 0u);
  EXPECT_EQ(DataCount(), 3);  // the last with the part recorded before the loss
  devices.Backend->Advance(milliseconds(100));
  EXPECT_EQ(DataCount(), 3);
  in.SetEnabled(false);
  EXPECT_FALSE(in.IsOpen());
  EXPECT_EQ(sink.Count<TOWEndStopOperation>(), 1);
  EXPECT_EQ(devices.Backend->OpenHandles(), 0u);
  // After the stop closes the lost device, enabling opens it again and records without a new
  // error.
  in.SetEnabled(true);
  EXPECT_EQ(in.BuffersInDriver(), 40u);
  devices.Backend->Advance(microseconds(10667));
  EXPECT_TRUE(ALWaitUntil([&] { return DataCount() == 4; }));
  EXPECT_EQ(told().size(), 1u);
}

// The same on ALSA, with a device that reports itself disconnected after a tenth of a second
// (the tests' own plugin, named by a private .asoundrc): what it recorded reaches downstream,
// one error says why nothing more comes, and the stop ends the stream.
TEST(AudioInOnAlsa, ADeviceGoneMidCaptureIsToldOnceAndTheStopEndsTheStream) {
  // 4410 frames at 44100 Hz are the tenth of a second before the disconnect; buffers of 441 frames
  // last 10 ms.
  winmm::test::TAlsaDevices alsa(winmm::test::AlsaLostDevice("gone", 4410));
  TALThreadSafeSink sink;
  TALAudioIn in;
  in.GetOutputPin().Connect(sink.Pin);
  in.GetAudioFormat().SetSampleRate(44100);
  in.GetAudioFormat().SetBits(16);
  in.GetAudioFormat().SetCountChannels(2);
  in.GetAudioFormat().SetBufferSize(441);
  in.SetDeviceName("gone");
  TCaptureErrors errors(in);
  in.SetEnabled(true);
  ASSERT_TRUE(in.GetEnabled());
  ASSERT_TRUE(ALWaitUntil([&] { return !errors.Told().empty(); }));
  EXPECT_EQ(errors.Told(), std::vector<std::string>{std::string(KALAudioInRecordError) + " 6"});
  std::size_t frames = 0;
  for (const auto& b : sink.Buffers()) frames += b->GetSize();
  // At least one full buffer arrives, and at most the frames before the loss plus one buffer.
  EXPECT_GE(frames, 441u);
  EXPECT_LE(frames, 4410u + 441u);
  EXPECT_FALSE(sink.Buffers().front()->IsEqualToValue(0));  // the device's tone
  in.SetEnabled(false);
  EXPECT_FALSE(in.IsOpen());
  EXPECT_EQ(sink.Count<TOWEndStopOperation>(), 1);
  EXPECT_EQ(errors.Told().size(), 1u);
}

TEST_F(AudioIn, WithoutAnErrorHandlerAFailedStartRaises) {
  devices.Backend->InjectFailure(winmm::WaveOp::Start, winmm::MMSYSERR_NOMEM);
  try {
    in.SetEnabled(true);
    FAIL() << "no exception";
  } catch (const ESLException& e) {
    // Without a handler the failure is thrown; the message carries the code twice.
    EXPECT_STREQ(e.what(), "Can't start audio device. - 7 - 7");
  }
  EXPECT_FALSE(in.GetEnabled());
  EXPECT_FALSE(in.IsOpen());
  EXPECT_EQ(sink.Count<TOWEndStopOperation>(), 1);
}

TEST_F(AudioIn, AStopWaitsForTheBufferOnItsWayDownstream) {
  std::promise<void> entered;
  std::promise<void> release;
  auto released = release.get_future().share();
  std::atomic<bool> first{true};
  // Blocks the first supplied buffer inside delivery until released, so the stop can begin while
  // that buffer is on its way.
  sink.SetOnMessage([&](const IOWNotifyOperation& AOperation) {
    if (AOperation->Is<TOWSuppliedBufferOperation>() && first.exchange(false)) {
      entered.set_value();
      released.wait();
    }
  });
  in.SetEnabled(true);
  devices.Backend->Advance(microseconds(10667));
  entered.get_future().wait();
  // The stop runs on another thread because it may have to wait for the blocked delivery; the
  // release follows, so the stop may begin before or after it.
  std::thread stopper([&] { in.SetEnabled(false); });
  release.set_value();
  stopper.join();
  const auto all = sink.All();
  // Either way the held buffer reaches the sink before the end stop.
  ASSERT_TRUE(all.back()->Is<TOWEndStopOperation>());
  EXPECT_TRUE(all[all.size() - 2]->Is<TOWSuppliedBufferOperation>());
  EXPECT_EQ(in.BuffersInDriver(), 0u);
}

TEST_F(AudioIn, RecordsAFileBitExactly) {
  const auto path =
      (std::filesystem::temp_directory_path() / ("velmor-in-" + std::to_string(::getpid()) + ".wav")).string();
  // Three device buffers of 512 frames x 4 bytes, written in the capture format so the bytes pass
  // unchanged.
  const velmor_test::Bytes pcm = velmor_test::Ramp(512 * 4 * 3, 13, 5);
  velmor_test::WriteFile(path, velmor_test::Wav(pcm, 16, 2, 48000));
  devices.Backend->SetCaptureFile(path);
  in.SetEnabled(true);
  for (int k = 1; k <= 3; ++k) {
    devices.Backend->Advance(microseconds(10667));
    ASSERT_TRUE(ALWaitUntil([&] { return DataCount() == k; }));
  }
  velmor_test::Bytes got;
  for (const auto& b : sink.Buffers()) got.insert(got.end(), b->Read(), b->Read() + b->GetByteSize());
  EXPECT_EQ(got, pcm);
  in.SetEnabled(false);
  std::filesystem::remove(path);
}

// Quick stops and starts while the device runs on its own thread: no report of a freed
// record is ever handed on (the sanitizer build checks the memory), every stream ends once.
TEST(AudioInStress, FastStopAndStartIsClean) {
  // The device clock runs on its own thread here, so stops and starts race the device's reports.
  TScopedVirtualDevices devices(VirtualWaveBackend::Time::Real, 100.0);
  TALThreadSafeSink sink;
  TALAudioIn in;
  in.GetOutputPin().Connect(sink.Pin);
  in.GetAudioFormat().SetBufferSize(64);
  for (int i = 0; i < 50; ++i) {
    in.SetEnabled(true);
    // Every third cycle waits for data, so some stops come while buffers are moving.
    if (i % 3 == 0) {
      const int before = sink.Count<TOWSuppliedBufferOperation>();
      ASSERT_TRUE(ALWaitUntil([&] { return sink.Count<TOWSuppliedBufferOperation>() > before; }));
    }
    in.SetEnabled(false);
  }
  EXPECT_EQ(sink.Count<TOWStartWaveOperation>(), 50);
  EXPECT_EQ(sink.Count<TOWEndStopOperation>(), 50);
  // Checks that no supplied buffer arrives between an end stop and the next start.
  bool inside = false;
  for (const auto& m : sink.All()) {
    if (m->Is<TOWStartWaveOperation>()) inside = true;
    if (m->Is<TOWEndStopOperation>()) inside = false;
    if (m->Is<TOWSuppliedBufferOperation>()) {
      EXPECT_TRUE(inside) << "data outside a stream";
    }
  }
  EXPECT_EQ(devices.Backend->OpenHandles(), 0u);
}

// A start from downstream while capturing re-opens the device for its format and ends the
// capture; the next start, the stop and the destruction leave no second handle behind.
TEST(AudioInDownstreamStart, LeavesOneDeviceOpenAndNoneAfterDestruction) {
  TScopedVirtualDevices devices;
  TALThreadSafeSink sink;
  auto in = std::make_unique<TALAudioIn>();
  in->GetOutputPin().Connect(sink.Pin);
  in->SetEnabled(true);
  const auto format = ALTestFormat(44100);
  // A start from downstream while capturing ends the capture and leaves exactly one device open,
  // re-opened for that format.
  sink.Pin.Notify(std::make_shared<TOWStartWaveOperation>(&format, false));
  EXPECT_FALSE(in->GetEnabled());
  EXPECT_EQ(sink.Count<TOWEndStopOperation>(), 1);
  EXPECT_EQ(devices.Backend->OpenHandles(), 1u);
  in->SetEnabled(true);
  EXPECT_EQ(devices.Backend->OpenHandles(), 1u);
  in->SetEnabled(false);
  EXPECT_EQ(devices.Backend->OpenHandles(), 0u);

  in->SetEnabled(true);
  // The second downstream start leaves one handle open, and destroying the input with it open
  // closes it.
  sink.Pin.Notify(std::make_shared<TOWStartWaveOperation>(&format, false));
  EXPECT_EQ(devices.Backend->OpenHandles(), 1u);
  in.reset();
  EXPECT_EQ(devices.Backend->OpenHandles(), 0u);
}

}  // namespace
