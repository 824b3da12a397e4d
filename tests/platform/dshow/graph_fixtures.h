// Pieces of the media graph tests: PCM and WAV files made here, a temporary folder, a graph
// built the way the player builds it, and a grabber callback that keeps what it was given.
#pragma once

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dshow/DSClocks.h"
#include "platform/dshow/DSFilterGraph.h"

namespace graph_test {

using namespace dshow;

// Sanitizers slow every step several times over: wall-time bounds are then only loose checks.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif
using TBytes = std::vector<std::uint8_t>;

class TTempDir {
 public:
  TTempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "velmor-graph-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) FPath = pattern;
  }
  ~TTempDir() {
    std::error_code ignored;
    if (!FPath.empty()) std::filesystem::remove_all(FPath, ignored);
  }
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;
  std::string operator/(const std::string& AName) const { return (FPath / AName).string(); }

 private:
  std::filesystem::path FPath;
};

inline void WriteBytes(const std::string& APath, const TBytes& ABytes) {
  std::ofstream(APath, std::ios::binary)
      .write(reinterpret_cast<const char*>(ABytes.data()), static_cast<std::streamsize>(ABytes.size()));
}

inline bool RunQuiet(const std::string& ACommand) {
  return std::system((ACommand + " >/dev/null 2>&1").c_str()) == 0;
}

// Interleaved little-endian PCM in which every bit of the width varies.
inline TBytes Tone(unsigned ABits, unsigned AChannels, unsigned AFrames, unsigned ARate = 44100) {
  const unsigned width = ABits / 8;
  TBytes out(std::size_t(AFrames) * AChannels * width);
  std::uint32_t noise = 12345;
  std::uint8_t* p = out.data();
  for (unsigned f = 0; f < AFrames; ++f) {
    for (unsigned c = 0; c < AChannels; ++c) {
      noise = noise * 1664525u + 1013904223u;
      const double x = 0.7 * std::sin(2 * M_PI * (440.0 + 110.0 * c) * f / ARate) + 0.003 * ((noise >> 8) / 16777216.0 - 0.5);
      const auto v = static_cast<std::int32_t>(std::lrint(x * (std::ldexp(1.0, int(ABits) - 1) - 1)));
      if (width == 1) {
        *p++ = static_cast<std::uint8_t>(v + 128);
      } else {
        for (unsigned b = 0; b < width; ++b) *p++ = static_cast<std::uint8_t>(static_cast<std::uint32_t>(v) >> (8 * b));
      }
    }
  }
  return out;
}

// A WAV file of the bytes: a 16-byte PCM record, or a 40-byte extensible one when AMask is set.
inline TBytes Wav(const TBytes& AData, unsigned ABits, unsigned AChannels, unsigned ARate, std::uint32_t AMask = 0,
                  unsigned AValidBits = 0) {
  TBytes w;
  auto put = [&](std::uint32_t v, int n) {
    for (int i = 0; i < n; ++i) w.push_back(std::uint8_t(v >> (8 * i)));
  };
  auto tag = [&](const char* s) {
    for (int i = 0; i < 4; ++i) w.push_back(std::uint8_t(s[i]));
  };
  const bool ext = AMask != 0;
  const std::uint32_t fmtSize = ext ? 40 : 16;
  tag("RIFF");
  put(4 + 8 + fmtSize + 8 + static_cast<std::uint32_t>(AData.size()), 4);
  tag("WAVE");
  tag("fmt ");
  put(fmtSize, 4);
  put(ext ? 0xFFFE : 1, 2);
  put(AChannels, 2);
  put(ARate, 4);
  put(ARate * AChannels * ABits / 8, 4);
  put(AChannels * ABits / 8, 2);
  put(ABits, 2);
  if (ext) {
    put(22, 2);
    put(AValidBits ? AValidBits : ABits, 2);
    put(AMask, 4);
    const GUID sub = KSDATAFORMAT_SUBTYPE_PCM;
    const auto* g = reinterpret_cast<const std::uint8_t*>(&sub);
    for (int i = 0; i < 16; ++i) w.push_back(g[i]);
  }
  tag("data");
  put(static_cast<std::uint32_t>(AData.size()), 4);
  w.insert(w.end(), AData.begin(), AData.end());
  return w;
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

// Every graph made while it lives takes this clock.
class TClockScope {
 public:
  explicit TClockScope(std::shared_ptr<IReferenceClock> AClock) {
    FPrevious = SetDefaultClockFactory([AClock] { return AClock; });
  }
  ~TClockScope() { SetDefaultClockFactory(FPrevious); }

 private:
  ClockFactory FPrevious;
};

}  // namespace graph_test
