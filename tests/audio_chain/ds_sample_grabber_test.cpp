// The sample queue and grabbers: whole frames, time stamps, the processed and new-buffer
// calls, order kept while the player's stop drains beside the worker, and format reading.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "audio_chain/ALSimpleAudioBuffer.h"
#include "audio_chain/MLDSSampleGrabbers.h"
#include "platform/dshow/DSClocks.h"

using namespace dshow;

namespace {

// Fake media sample that only hands back its own bytes, their length and the start and end times
// given at construction; the grabbers read nothing else from it.
class TSample final : public IMediaSample {
 public:
  TSample(std::vector<std::uint8_t> AData, REFERENCE_TIME AStart, REFERENCE_TIME AEnd)
      : FData(std::move(AData)), FStart(AStart), FEnd(AEnd) {}
  HRESULT GetPointer(std::uint8_t** p) override {
    *p = FData.data();
    return S_OK;
  }
  long GetActualDataLength() override { return static_cast<long>(FData.size()); }
  HRESULT GetTime(REFERENCE_TIME* s, REFERENCE_TIME* e) override {
    *s = FStart;
    *e = FEnd;
    return S_OK;
  }

 private:
  std::vector<std::uint8_t> FData;
  REFERENCE_TIME FStart, FEnd;
};

// Stereo 16-bit at 44100 Hz, so each frame takes 4 bytes, which is what the frame counts in the
// tests below are worked from.
TALWaveFormatExtensible Stereo16() {
  TALWaveFormatExtensible f{};
  ALFillWaveFormat(f, 44100, 16, 2, 3);
  return f;
}

class GrabberTest : public ::testing::Test {
 protected:
  // The pin must reach the recording sink, and the object must count as opened, or the grabber
  // drops each sample before it makes a buffer.
  void SetUp() override {
    FPin.Connect(FSink);
    FObject.SetOpened(true);
  }
  struct TSeen {
    std::uint32_t Frames;
    std::int64_t Begin, End;
    std::uint8_t First;
  };
  TLockComponent FOwner;
  // Members are built in declaration order, so the owner's lock exists before the graph takes it,
  // and the graph exists before the object that refers to it.
  TDSGraph FGraph{&FOwner, FOwner.GetLock(), {}};
  TMLDSGraphObject FObject{&FGraph, {}};
  std::mutex FMutex;
  std::vector<TSeen> FSeen;
  TALOWAudioSourcePin FPin{nullptr, {}};
  // Runs on the grabber's worker thread, so FSeen is filled under FMutex; the first byte is read
  // only when the buffer is not empty.
  TALOWAudioSinkPin FSink{
      nullptr, [this](TOWBasicPin*, TOWDataTypeID, TOWNotifyState, const IOWNotifyOperation& op) {
        if (const auto* data = op->As<TOWSuppliedBufferOperation>()) {
          auto buffer = std::dynamic_pointer_cast<TALAudioBuffer>(data->GetValue());
          std::lock_guard<std::mutex> guard(FMutex);
          FSeen.push_back(TSeen{buffer->GetSize(), buffer->GetTimeStamp().GetBegin(), buffer->GetTimeStamp().GetEnd(),
                                buffer->GetSize() ? buffer->Read()[0] : std::uint8_t(0)});
        }
        return TOWNotifyResult{};
      }};
  std::atomic<int> FProcessed{0}, FNewBuffer{0};
  // Declared last so that the pin, the sink and both counters its callbacks touch are built before
  // it and destroyed after it.
  TMLAudioSampleGrabber FGrabber{FObject, FPin, [this] { ++FProcessed; }, [this] { ++FNewBuffer; }};
};

// 1001 bytes / 4 bytes per frame = 250 whole frames; the spare byte is dropped and the sample
// times 100 and 200 pass through unchanged.
TEST_F(GrabberTest, WholeFramesOnlyWithTheSampleTimes) {
  FGrabber.SetWaveFormat(Stereo16());
  TSample sample(std::vector<std::uint8_t>(1001, 7), 100, 200);
  FGrabber.NewBuffer(0, &sample);
  FGrabber.WaitIdle();
  ASSERT_EQ(FSeen.size(), 1u);
  EXPECT_EQ(FSeen[0].Frames, 250u);
  EXPECT_EQ(FSeen[0].Begin, 100);
  EXPECT_EQ(FSeen[0].End, 200);
  EXPECT_EQ(FProcessed.load(), 1);
  EXPECT_EQ(FNewBuffer.load(), 1);
}

// With nothing queued, a pass still calls the new-buffer procedure once but never the processed
// one.
TEST_F(GrabberTest, AnEmptyPassCallsOnlyTheNewBufferProcedure) {
  FGrabber.Process();
  EXPECT_EQ(FProcessed.load(), 0);
  EXPECT_EQ(FNewBuffer.load(), 1);
}

// The empty format and the zero block align each yield no buffer, yet every sample still calls the
// processed procedure, giving 2.
TEST_F(GrabberTest, NoFormatOrABlockAlignOfZeroMakesNoBufferButCounts) {
  TSample sample(std::vector<std::uint8_t>(16, 1), 0, 1);
  TALWaveFormatExtensible broken = Stereo16();
  broken.Format.nBlockAlign = 0;
  for (const TALWaveFormatExtensible& f : {TALWaveFormatExtensible{}, broken}) {
    FGrabber.SetWaveFormat(f);
    FGrabber.NewBuffer(0, &sample);
    FGrabber.WaitIdle();
  }
  EXPECT_TRUE(FSeen.empty());
  EXPECT_EQ(FProcessed.load(), 2);
}

// Three samples: the first is kept while opened, the second is dropped with neither opened nor
// running, and the third is kept while running, so 2 arrive.
TEST_F(GrabberTest, SamplesBeforeRunningAreKeptWhileOpened) {
  FGrabber.SetWaveFormat(Stereo16());
  TSample sample(std::vector<std::uint8_t>(8, 1), 0, 1);
  FGrabber.NewBuffer(0, &sample);  // opened, not yet running: the start of the file
  FObject.SetOpened(false);
  FGrabber.NewBuffer(0, &sample);  // no graph: dropped
  FObject.SetRunning(true);
  FGrabber.NewBuffer(0, &sample);
  FGrabber.WaitIdle();
  EXPECT_EQ(FSeen.size(), 2u);
}

// A second thread calls Process in a loop while the worker runs; each sample's start equals its
// index, so any loss or reordering between the two drains shows up as a wrong Begin.
TEST_F(GrabberTest, OrderIsKeptWhileAStopDrainsBesideTheWorker) {
  FGrabber.SetWaveFormat(Stereo16());
  std::atomic<bool> done{false};
  std::thread drainer([&] {
    while (!done) FGrabber.Process();
  });
  for (int i = 0; i < 2000; ++i) {
    TSample sample(std::vector<std::uint8_t>(64, std::uint8_t(i)), i, i + 1);
    FGrabber.NewBuffer(0, &sample);
  }
  FGrabber.WaitIdle();
  done = true;
  drainer.join();
  // Takes whatever is still queued after the drainer stops, so all 2000 are counted.
  FGrabber.Process();
  ASSERT_EQ(FSeen.size(), 2000u);
  for (std::size_t i = 0; i < FSeen.size(); ++i) ASSERT_EQ(FSeen[i].Begin, static_cast<std::int64_t>(i));
}

// Get hands out the oldest block (3 bytes from time 1); Clear then discards the two blocks still
// queued but not the one already taken.
TEST(BufferQueue, ClearLosesOnlyTheBlocksNotTaken) {
  TMLDSBufferQueue queue;
  EXPECT_FALSE(queue.HasData());
  const std::uint8_t a[] = {1, 2, 3};
  queue.Add(1, 2, a, 3);
  queue.Add(3, 4, a, 2);
  queue.AddMulti(5, 6, {{a, 3}, {a, 1}});
  auto taken = queue.Get();
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->Header().BufferSize, 3u);
  EXPECT_EQ(taken->Header().TimeStart, 1);
  EXPECT_TRUE(queue.HasData());
  queue.Clear();
  EXPECT_FALSE(queue.HasData());
  EXPECT_EQ(queue.Get(), nullptr);
  EXPECT_EQ(taken->Data()[2], 3);  // a block taken before the clear stays whole
}

TEST(TextGrabber, SendsTimedCaptionsAndCallsTheCaptionProcedure) {
  TLockComponent owner;
  TDSGraph graph(&owner, owner.GetLock(), {});
  TMLDSGraphObject object(&graph, {});
  // Set running so the sample is accepted without an opened state.
  object.SetRunning(true);
  TSLOWStringSourcePin pin(nullptr, {});
  std::vector<std::string> sent, captions;
  TSLOWStringSinkPin sink(nullptr, [&](TOWBasicPin*, TOWDataTypeID, TOWNotifyState, const IOWNotifyOperation& op) {
    if (const auto* s = op->As<TOWSLTimeSuppliedStringOperation>())
      sent.push_back(s->GetValue() + "@" + std::to_string(s->GetBegin()));
    return TOWNotifyResult{};
  });
  pin.Connect(sink);
  TMLTextSampleGrabber grabber(object, pin, [&](const std::string& t) { captions.push_back(t); });
  const std::string line = "hello";
  TSample sample(std::vector<std::uint8_t>(line.begin(), line.end()), 50, 60);
  // The five sample bytes become the string "hello", sent with its begin time 50 and also handed
  // to the caption procedure.
  grabber.NewBuffer(0, &sample);
  grabber.WaitIdle();
  EXPECT_EQ(sent, (std::vector<std::string>{"hello@50"}));
  EXPECT_EQ(captions, (std::vector<std::string>{"hello"}));
}

// The connected format read through a grabber filter whose connection the test sets.
class TFormatGrabber final : public IBaseFilter, public ISampleGrabber {
 public:
  HRESULT EnumPins(std::vector<std::shared_ptr<IPin>>& p) override {
    p.clear();
    return S_OK;
  }
  HRESULT QueryFilterInfo(FILTER_INFO* i) override {
    i->achName = "fake";
    return S_OK;
  }
  HRESULT SetOneShot(bool) override { return S_OK; }
  HRESULT SetMediaType(const AM_MEDIA_TYPE*) override { return S_OK; }
  // Copies whatever format the test stored and returns the stored result, so the test controls
  // both what the grabber sees and whether the call fails.
  HRESULT GetConnectedMediaType(AM_MEDIA_TYPE* t) override {
    *t = Connected;
    return Result;
  }
  HRESULT SetBufferSamples(bool) override { return S_OK; }
  HRESULT SetCallback(ISampleGrabberCB*, long) override { return S_OK; }
  AM_MEDIA_TYPE Connected;
  HRESULT Result = S_OK;
};

TEST(AudioGrabberFormat, PlainPcmWidensAndShortBlocksAreRefused) {
  auto fake = std::make_shared<TFormatGrabber>();
  // Routes filter creation to the fake grabber; the previous factory is kept and put back at the
  // end.
  auto previous = SetClassFactory(ClassFactory{{},
                                               [fake](std::shared_ptr<IBaseFilter>& f) {
                                                 f = fake;
                                                 return S_OK;
                                               },
                                               {}});
  TLockComponent owner;
  TDSGraph graph(&owner, owner.GetLock(), {});
  int warnings = 0;
  graph.OnWarning = [&](TObject*, const std::string& text, int) {
    EXPECT_EQ(text, "Can't get connected audio format.");
    ++warnings;
  };
  TMLDSGraphObject object(&graph, {});
  TALOWAudioSourcePin pin(nullptr, {});
  TMLAudioSampleGrabber grabber(object, pin, {}, {});
  TALWaveFormatExtensible f{};
  // Before CreateGrabber there is no filter to ask, so reading the format fails.
  EXPECT_FALSE(grabber.GetAudioFormat(true, f)) << "no grabber filter yet";
  ASSERT_TRUE(grabber.CreateGrabber("Can't set audio sample grabber."));

  // Plain PCM: tag 1, 2 channels, 44100 Hz, 176400 bytes/s, block align 4, 16 bits, no extra
  // bytes; only its 18 header bytes are copied.
  WAVEFORMATEX pcm{1, 2, 44100, 176400, 4, 16, 0};
  fake->Connected.formattype = FORMAT_WaveFormatEx;
  fake->Connected.format.assign(reinterpret_cast<std::uint8_t*>(&pcm), reinterpret_cast<std::uint8_t*>(&pcm) + 18);
  // The plain header is widened to the extensible form: tag 0xFFFE, 22 extra bytes, channel mask 3
  // for two channels, 16 valid bits and a PCM subformat.
  ASSERT_TRUE(grabber.GetAudioFormat(true, f));
  EXPECT_EQ(f.Format.wFormatTag, 0xFFFE);
  EXPECT_EQ(f.Format.cbSize, 22);
  EXPECT_EQ(f.dwChannelMask, 3u);
  EXPECT_EQ(f.wValidBitsPerSample, 16);
  EXPECT_EQ(f.SubFormat, ::KSDATAFORMAT_SUBTYPE_PCM);

  pcm.wFormatTag = 0xFFFE;  // an extensible tag in an 18-byte block: not read past its end
  fake->Connected.format.assign(reinterpret_cast<std::uint8_t*>(&pcm), reinterpret_cast<std::uint8_t*>(&pcm) + 18);
  TALWaveFormatExtensible untouched{};
  // Refused, and the output is left as it was, so the channel count stays 0.
  EXPECT_FALSE(grabber.GetAudioFormat(true, untouched));
  EXPECT_EQ(untouched.Format.nChannels, 0);

  // With true, the failure is reported once through OnWarning and false is returned; with false,
  // the same failure throws ESLException.
  fake->Result = E_FAIL;
  EXPECT_FALSE(grabber.GetAudioFormat(true, f));
  EXPECT_EQ(warnings, 1);
  EXPECT_THROW(grabber.GetAudioFormat(false, f), ESLException);
  // Releases the fake filter before the original factory is restored.
  grabber.DisconnectInterfaces();
  SetClassFactory(previous);
}

}  // namespace
