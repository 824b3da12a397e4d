// Pieces of the media graph tests: PCM and WAV files made here, a temporary folder, a graph
// built the way the player builds it, and a grabber callback that keeps what it was given.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dshow/DSClocks.h"
#include "platform/dshow/DSFilterGraph.h"
#include "tests/support/test_files.h"
#include "tests/support/test_graph_clock.h"
#include "tests/support/test_tones.h"
#include "tests/support/test_wav.h"

namespace graph_test {

using namespace dshow;

// Sanitizers slow every step several times over: wall-time bounds are then only loose checks.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif

using velmor_test::RunQuiet;
using velmor_test::TempDir;
using TBytes = velmor_test::Bytes;

inline void WriteBytes(const std::string& APath, const TBytes& ABytes) { velmor_test::WriteFile(APath, ABytes); }

// Interleaved little-endian PCM in which every bit of the width varies.
inline TBytes Tone(unsigned ABits, unsigned AChannels, unsigned AFrames, unsigned ARate = 44100) {
  return velmor_test::TonePcm(ABits, AChannels, AFrames, ARate);
}

// A WAV file of the bytes: a 16-byte PCM record, or a 40-byte extensible one when AMask is set.
inline TBytes Wav(const TBytes& AData, unsigned ABits, unsigned AChannels, unsigned ARate, std::uint32_t AMask = 0,
                  unsigned AValidBits = 0) {
  using namespace velmor_test;
  if (AMask == 0) return velmor_test::Wav(AData, ABits, AChannels, ARate);
  const GUID sub = KSDATAFORMAT_SUBTYPE_PCM;
  const auto* g = reinterpret_cast<const std::uint8_t*>(&sub);
  const Bytes extra = Cat({LE(22, 2), LE(AValidBits ? AValidBits : ABits, 2), LE(AMask, 4), Bytes(g, g + 16)});
  const Bytes body = Cat({Bytes{'W', 'A', 'V', 'E'},
                          Chunk("fmt ", FmtBody(0xFFFE, AChannels, ARate, AChannels * ABits / 8, ABits, extra)),
                          Chunk("data", AData)});
  return Cat({Bytes{'R', 'I', 'F', 'F'}, LE(static_cast<std::uint32_t>(body.size()), 4), body});
}

// An MP3 or WMA file of a 16-bit stereo tone, made once by ffmpeg; empty when it could not.
inline std::string Encoded(const std::string& AName, const std::string& AEncoder, unsigned AFrames) {
  return velmor_test::MadeByTool(AName,
                                 "ffmpeg -nostdin -y -loglevel error -i {in} -c:a " + AEncoder + " -b:a 128k {out}",
                                 velmor_test::Wav(Tone(16, 2, AFrames), 16, 2, 44100))
      .string();
}

// What a grabber callback was handed, in order.
class TCollector final : public ISampleGrabberCB {
 public:
  struct TBlock {
    TBytes Data;
    REFERENCE_TIME Start, End;
  };
  HRESULT SampleCB(double, IMediaSample* ASample) override {
    std::uint8_t* p = nullptr;
    ASample->GetPointer(&p);
    TBlock b{TBytes(p, p + ASample->GetActualDataLength()), 0, 0};
    ASample->GetTime(&b.Start, &b.End);
    {
      std::lock_guard<std::mutex> guard(FMutex);
      FBlocks.push_back(std::move(b));
    }
    if (OnSample) OnSample();
    return S_OK;
  }
  // Runs on the streaming thread after each sample was kept.
  std::function<void()> OnSample;
  HRESULT BufferCB(double, std::uint8_t*, long) override { return S_OK; }
  std::vector<TBlock> Blocks() const {
    std::lock_guard<std::mutex> guard(FMutex);
    return FBlocks;
  }
  std::size_t Count() const {
    std::lock_guard<std::mutex> guard(FMutex);
    return FBlocks.size();
  }
  TBytes Bytes() const {
    TBytes all;
    for (const auto& b : Blocks()) all.insert(all.end(), b.Data.begin(), b.Data.end());
    return all;
  }
  void Clear() {
    std::lock_guard<std::mutex> guard(FMutex);
    FBlocks.clear();
  }

 private:
  mutable std::mutex FMutex;
  std::vector<TBlock> FBlocks;
};

// The player's graph: source, audio grabber (PCM wanted), null renderer.
struct TRig {
  std::shared_ptr<IGraphBuilder> Graph;
  std::shared_ptr<IMediaControl> Control;
  std::shared_ptr<IMediaSeeking> Seeking;
  std::shared_ptr<IMediaEventEx> Events;
  std::shared_ptr<IBaseFilter> Source, Grabber, Renderer;
  std::shared_ptr<ISampleGrabber> SampleGrabber;
  TCollector Collector;

  HRESULT Build(const std::string& APath) {
    HRESULT hr = CreateFilterGraph(Graph);
    if (FAILED(hr)) return hr;
    QueryInterface(Graph, Control);
    QueryInterface(Graph, Seeking);
    QueryInterface(Graph, Events);
    if (FAILED(hr = Graph->AddSourceFilter(APath, "File Source Filter", Source))) return hr;
    CreateSampleGrabber(Grabber);
    QueryInterface(Grabber, SampleGrabber);
    AM_MEDIA_TYPE mt;
    mt.majortype = MEDIATYPE_Audio;
    mt.subtype = MEDIASUBTYPE_PCM;
    mt.formattype = FORMAT_WaveFormatEx;
    SampleGrabber->SetMediaType(&mt);
    SampleGrabber->SetCallback(&Collector, 0);
    Graph->AddFilter(Grabber, "Audio Grabber");
    if (FAILED(hr = Graph->Connect(Pin(Source, PINDIR_OUTPUT), Pin(Grabber, PINDIR_INPUT)))) return hr;
    CreateNullRenderer(Renderer);
    Graph->AddFilter(Renderer, "NULL Audio Renderer");
    return Graph->Connect(Pin(Grabber, PINDIR_OUTPUT), Pin(Renderer, PINDIR_INPUT));
  }

  static std::shared_ptr<IPin> Pin(const std::shared_ptr<IBaseFilter>& AFilter, PinDirection ADir) {
    std::vector<std::shared_ptr<IPin>> pins;
    AFilter->EnumPins(pins);
    for (auto& p : pins) {
      PinDirection d;
      if (SUCCEEDED(p->QueryDirection(&d)) && d == ADir) return p;
    }
    return nullptr;
  }

  // The next event within AMilliseconds; false when none came.
  bool NextEvent(long& ACode, LONG_PTR& AParam1, long AMilliseconds = 5000) {
    LONG_PTR p2 = 0;
    return SUCCEEDED(Events->GetEvent(&ACode, &AParam1, &p2, AMilliseconds));
  }
  bool WaitComplete(long AMilliseconds = 5000) {
    long code = 0;
    LONG_PTR p1 = 0;
    return NextEvent(code, p1, AMilliseconds) && code == EC_COMPLETE;
  }
  std::int64_t Current() {
    std::int64_t v = -1;
    Seeking->GetCurrentPosition(&v);
    return v;
  }
  std::int64_t StopPos() {
    std::int64_t v = -1;
    Seeking->GetStopPosition(&v);
    return v;
  }
  ~TRig() {
    if (Control) Control->Stop();
    if (SampleGrabber) SampleGrabber->SetCallback(nullptr, 0);
  }
};

using velmor_test::TClockScope;

}  // namespace graph_test
