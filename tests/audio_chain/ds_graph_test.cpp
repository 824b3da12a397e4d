// The graph wrapper: error texts, events delivered on the user-interface thread in one pass,
// teardown from inside a handler, registration flags and the codec probe.
#include <gtest/gtest.h>

#include <array>
#include <deque>

#include "audio_chain/DSGraph.h"
#include "audio_chain/MLDSSampleGrabbers.h"
#include "platform/dshow/DSClocks.h"
#include "platform/pack/SLMainThread.h"
#include "tests/support/test_files.h"
#include "tests/support/test_tones.h"
#include "tests/support/test_wav.h"

using namespace dshow;

namespace {

// A graph whose events the test scripts.
class TScriptedGraph final : public IGraphBuilder, public IMediaControl, public IMediaEventEx {
 public:
  // Building calls do nothing here: filters are accepted and ignored, lookups find nothing, and
  // Connect and AddSourceFilter fail, so no test can wire a real chain through this graph.
  HRESULT AddFilter(const std::shared_ptr<IBaseFilter>&, const std::string&) override { return S_OK; }
  HRESULT RemoveFilter(const std::shared_ptr<IBaseFilter>&) override { return S_OK; }
  HRESULT FindFilterByName(const std::string&, std::shared_ptr<IBaseFilter>&) override { return VFW_E_NOT_FOUND; }
  HRESULT EnumFilters(std::vector<std::shared_ptr<IBaseFilter>>&) override { return S_OK; }
  HRESULT Connect(const std::shared_ptr<IPin>&, const std::shared_ptr<IPin>&) override { return E_FAIL; }
  HRESULT Disconnect(const std::shared_ptr<IPin>&) override { return S_OK; }
  HRESULT AddSourceFilter(const std::string&, const std::string&, std::shared_ptr<IBaseFilter>&) override {
    return E_FAIL;
  }
  HRESULT SetDefaultSyncSource() override { return S_OK; }
  // Run answers with RunResult, so a test can script a failed start.
  HRESULT Run() override { return RunResult; }
  HRESULT Pause() override { return S_OK; }
  // Counts every Stop, including one the wrapper makes after a failed Run, and answers with
  // StopResult.
  HRESULT Stop() override {
    ++Stops;
    return StopResult;
  }
  // Reports the Stopped state whatever the timeout.
  HRESULT GetState(long, FilterState* s) override {
    *s = FilterState::Stopped;
    return S_OK;
  }
  // Hands out posted events oldest first, one per call. With none left it answers E_ABORT, so a
  // reader that loops until failure stops after the last one.
  HRESULT GetEvent(long* c, LONG_PTR* p1, LONG_PTR* p2, long) override {
    if (Events.empty()) return E_ABORT;
    *c = Events.front()[0];
    *p1 = Events.front()[1];
    *p2 = Events.front()[2];
    Events.pop_front();
    return S_OK;
  }
  // Counts releases, so a test can check that the parameters of each delivered event are freed.
  HRESULT FreeEventParams(long, LONG_PTR, LONG_PTR) override {
    ++Freed;
    return S_OK;
  }
  // Keeps the wrapper's wake-up callback for Post to call. After teardown the tests expect it to
  // be empty.
  HRESULT SetNotifyCallback(std::function<void()> ANotify) override {
    Notify = std::move(ANotify);
    return S_OK;
  }
  HRESULT SetNotifyFlags(long) override { return S_OK; }

  // Queues an event whose second parameter is zero, then wakes the wrapper at once on the posting
  // thread. Delivery to the handlers is left to the wrapper.
  void Post(long ACode, LONG_PTR AP1 = 0) {
    Events.push_back({ACode, AP1, 0});
    if (Notify) Notify();
  }

  // Scripted results, and counters the tests read back.
  HRESULT RunResult = S_OK;
  HRESULT StopResult = S_OK;
  int Stops = 0;
  int Freed = 0;
  std::deque<std::array<LONG_PTR, 3>> Events;
  std::function<void()> Notify;
};

class DSGraphTest : public ::testing::Test {
 protected:
  // Makes this thread the user-interface thread and swaps the class factory, so every graph the
  // wrapper creates is FFake. The previous factory is kept for TearDown.
  void SetUp() override {
    Faults::Clear();
    TSLMainThreadQueue::Instance().SetMainThread();
    FPrevious = SetClassFactory(ClassFactory{[this](std::shared_ptr<IGraphBuilder>& g) {
                                               g = FFake;
                                               return S_OK;
                                             },
                                             {},
                                             {}});
  }
  // Puts the previous factory back, runs whatever was left queued for the user-interface thread,
  // and clears faults so none carries into the next test.
  void TearDown() override {
    SetClassFactory(FPrevious);
    TSLMainThreadQueue::Instance().ProcessPending();
    Faults::Clear();
  }
  std::shared_ptr<TScriptedGraph> FFake = std::make_shared<TScriptedGraph>();
  ClassFactory FPrevious;
  // Supplies the lock each wrapper takes, and is the Sender its handlers receive.
  TLockComponent FOwner;
};

// With no OnError handler, a failed Run throws. The text ends with E_FAIL written as unsigned
// decimal and as hex, and the graph has been stopped once.
TEST_F(DSGraphTest, AFailedRunStopsTheGraphAndRaisesTheExactText) {
  TDSGraph graph(&FOwner, FOwner.GetLock(), {});
  ASSERT_TRUE(graph.CreateGraph());
  ASSERT_TRUE(graph.GetMediaControl());
  FFake->RunResult = E_FAIL;
  try {
    graph.Run();
    FAIL() << "no exception";
  } catch (const ESLException& e) {
    EXPECT_STREQ(e.what(), "Can't start DirectShow graph. - 2147500037 - 80004005");
  }
  EXPECT_EQ(FFake->Stops, 1);
}

TEST_F(DSGraphTest, AHandledErrorReturnsFalseAndTextsNameTheStep) {
  TDSGraph graph(&FOwner, FOwner.GetLock(), {});
  std::vector<std::string> texts;
  graph.OnError = [&](TObject* Sender, const std::string& Text, int, bool& Handled) {
    EXPECT_EQ(Sender, &FOwner);
    texts.push_back(Text);
    Handled = true;
  };
  EXPECT_FALSE(graph.Run());  // no control interface yet
  // A count of 1 makes the named step fail once, so the next call of the same method succeeds.
  Faults::Set("Create FilterGraph", E_OUTOFMEMORY, 1);
  EXPECT_FALSE(graph.CreateGraph());
  ASSERT_TRUE(graph.CreateGraph());
  Faults::Set("QueryInterface IMediaControl", E_NOINTERFACE, 1);
  EXPECT_FALSE(graph.GetMediaControl());
  ASSERT_TRUE(graph.GetMediaControl());
  // Both stops meet a failing Stop, yet the expected texts hold only one stop message.
  FFake->StopResult = E_FAIL;
  graph.Stop(false);
  graph.Stop(true);
  EXPECT_EQ(texts, (std::vector<std::string>{"Can't start DirectShow graph.", "Can't build DirectShow graph.",
                                             "Can't obtain IMediaControl.", "Can't stop DirectShow graph."}));
  int warnings = 0;
  EXPECT_FALSE(graph.CheckWarning("w", E_FAIL));  // silent without a handler
  graph.OnWarning = [&](TObject*, const std::string&, int) { ++warnings; };
  // With a handler set, S_FALSE counts as a warning: it returns true and calls the handler once.
  // E_FAIL returns false without calling it.
  EXPECT_TRUE(graph.CheckWarning("w", S_FALSE));
  EXPECT_FALSE(graph.CheckWarning("w", E_FAIL));
  EXPECT_EQ(warnings, 1);
}

TEST_F(DSGraphTest, SeveralEventsAreHandledInOnePassOnTheMainThread) {
  std::vector<long> seen;
  // The third argument receives every event code, in posting order.
  TDSGraph graph(&FOwner, FOwner.GetLock(), [&](long c, LONG_PTR, LONG_PTR) { seen.push_back(c); });
  int aborted = 0, starved = 0, lost = 0;
  graph.OnAborted = [&](TObject*) { ++aborted; };
  graph.OnStarvation = [&](TObject*) { ++starved; };
  graph.OnDeviceLost = [&](TObject*) { ++lost; };
  ASSERT_TRUE(graph.CreateGraph());
  ASSERT_TRUE(graph.SetMediaEvent());
  FFake->Post(EC_COMPLETE);
  FFake->Post(EC_ERRORABORT, E_FAIL);
  FFake->Post(EC_STARVATION);
  FFake->Post(EC_DEVICE_LOST);
  EXPECT_TRUE(seen.empty()) << "events wait for the user-interface thread";
  // Each Post queued one call for the user-interface thread. Running them delivers all four events
  // to the callback and to the matching handlers, and frees each event's parameters.
  EXPECT_EQ(TSLMainThreadQueue::Instance().ProcessPending(), 4u);
  EXPECT_EQ(seen, (std::vector<long>{EC_COMPLETE, EC_ERRORABORT, EC_STARVATION, EC_DEVICE_LOST}));
  EXPECT_EQ(aborted, 1);
  EXPECT_EQ(starved, 1);
  EXPECT_EQ(lost, 1);
  EXPECT_EQ(FFake->Freed, 4);
}

TEST_F(DSGraphTest, APassEndsWhenAHandlerDestroysTheGraph) {
  std::vector<long> seen;
  int changes = 0;
  std::unique_ptr<TDSGraph> graph;
  // The lambda captures graph by reference, so it reads the pointer when the first event arrives,
  // after make_unique has set it.
  graph = std::make_unique<TDSGraph>(&FOwner, FOwner.GetLock(), [&](long c, LONG_PTR, LONG_PTR) {
    seen.push_back(c);
    graph->DestroyGraph();
  });
  // Counts graph-change operations that reach a pin connected to the wrapper's graph pin. Is
  // yields 1 or 0.
  TOWMLGraphSinkPin view(nullptr, [&](TOWBasicPin*, TOWDataTypeID, TOWNotifyState, const IOWNotifyOperation& op) {
    changes += op->Is<TOWMLGraphChangeOperation>();
    return TOWNotifyResult{};
  });
  ASSERT_TRUE(graph->GraphPin().Connect(view));
  ASSERT_TRUE(graph->CreateGraph());
  ASSERT_TRUE(graph->SetMediaEvent());
  FFake->Post(EC_COMPLETE);
  FFake->Post(EC_COMPLETE);
  FFake->Post(EC_COMPLETE);
  TSLMainThreadQueue::Instance().ProcessPending();
  // Destroying the graph inside the first handler ends the pass: the two later events are never
  // seen, and the view counts one graph change over creation and teardown.
  EXPECT_EQ(seen.size(), 1u);
  EXPECT_EQ(changes, 1);
  EXPECT_FALSE(FFake->Notify) << "the teardown removed the notify callback";
  EXPECT_EQ(graph->Graph(), nullptr);
}

TEST_F(DSGraphTest, RegistrationOnlyKeepsTheFlag) {
  TDSGraph graph(&FOwner, FOwner.GetLock(), {});
  // Registration is off by default. The two calls only flip the flag that GetRegistered reads
  // back.
  EXPECT_FALSE(graph.GetRegister());
  graph.RegisterGraph();
  EXPECT_TRUE(graph.GetRegistered());
  graph.UnregisterGraph();
  EXPECT_FALSE(graph.GetRegistered());
  EXPECT_TRUE(graph.RegisterAdditionalFilters());
}

TEST(DSFourCC, WaveTagGuidsCountAndVideoOnesDoNot) {
  // WaveSubFormat builds the subtype GUID for a wave format tag; tags 1 and 0x55 both pass.
  EXPECT_TRUE(LPDSIsFourCC(WaveSubFormat(1)));
  EXPECT_TRUE(LPDSIsFourCC(WaveSubFormat(0x55)));
  EXPECT_FALSE(LPDSIsFourCC(WaveSubFormat(0x32595559)));  // YUY2
  GUID other = WaveSubFormat(0x55);
  // Flipping one bit in the GUID's last byte fails the check, so more than the first field is
  // compared.
  other.Data4[7] ^= 1;
  EXPECT_FALSE(LPDSIsFourCC(other));
}

// The probe on the real graph: PCM names the grabber, a compressed file its decoder.
class DSProbe : public ::testing::Test {
 protected:
  void SetUp() override {
    Faults::Clear();
    // Graphs made during these tests take a ManualClock built with true. The previous factory is
    // restored in TearDown.
    FScope = SetDefaultClockFactory([] { return std::make_shared<ManualClock>(true); });
  }
  void TearDown() override { SetDefaultClockFactory(FScope); }
  // Builds a real graph in which the file's source feeds a sample grabber that accepts only PCM
  // audio, so a compressed file needs a decoder between them. Returns the format tag that
  // LPGetPinFourCC finds and fills AName with the filter it names.
  std::uint32_t Probe(const std::string& APath, std::string& AName) {
    TDSGraph graph(&FOwner, FOwner.GetLock(), {});
    EXPECT_TRUE(graph.CreateGraph());
    std::shared_ptr<IBaseFilter> source, grabber, renderer;
    EXPECT_EQ(graph.Graph()->AddSourceFilter(APath, "File Source Filter", source), S_OK);
    CreateSampleGrabber(grabber);
    std::shared_ptr<ISampleGrabber> sg;
    QueryInterface(grabber, sg);
    AM_MEDIA_TYPE mt;
    mt.majortype = MEDIATYPE_Audio;
    mt.subtype = MEDIASUBTYPE_PCM;
    sg->SetMediaType(&mt);
    graph.Graph()->AddFilter(grabber, "Audio Grabber");
    EXPECT_EQ(graph.Graph()->Connect(LPDSGetOutputPin(source), LPDSGetInputPin(grabber)), S_OK);
    std::shared_ptr<IBaseFilter> codec;
    std::shared_ptr<IPin> pin;
    return LPGetPinFourCC(grabber, AName, codec, ".", pin);
  }
  TLockComponent FOwner;
  ClockFactory FScope;
};

TEST_F(DSProbe, PcmIsTagOneAndCompressedNamesItsDecoder) {
  velmor_test::TempDir dir;
  // 13230 frames of 16-bit stereo at 44100 Hz give 0.3 s of tone.
  const velmor_test::Bytes wav = velmor_test::Wav(velmor_test::TonePcm(16, 2, 13230), 16, 2, 44100);
  velmor_test::WriteFile(dir / "t.wav", wav);
  std::string name;
  // Uncompressed PCM reports tag 1 and names the grabber itself.
  EXPECT_EQ(Probe(dir / "t.wav", name), 1u);
  EXPECT_EQ(name, "Audio Grabber");
  // The command's {in} and {out} stand for the WAV and the MP3 to make; an empty path means the
  // file could not be made.
  const auto mp3 =
      velmor_test::MadeByTool("probe.mp3", "ffmpeg -nostdin -y -loglevel error -i {in} -c:a libmp3lame {out}", wav);
  ASSERT_FALSE(mp3.empty());
  // The MP3 reports tag 0x55 and a name other than the grabber's: the decoder the connection put
  // in.
  EXPECT_EQ(Probe(mp3.string(), name), 0x55u);
  EXPECT_NE(name, "Audio Grabber");
  EXPECT_FALSE(name.empty());
}

}  // namespace
