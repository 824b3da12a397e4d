/*
 * Implements a self-contained DirectShow-style filter graph for audio: a source filter wraps an
 * AudioSource, sample grabbers pass each block to a callback, and a null renderer ends the chain.
 * TFilterGraph keeps the filter list and pin links under one mutex, and the playback state,
 * positions and clock under a second; the filter mutex is only ever taken while the state mutex is
 * held, never the reverse. Run or Pause from stopped walks the chain from the source to a
 * renderer, seeks the source and starts a thread that reads blocks, delivers them to the grabbers
 * and paces itself on the reference clock, then posts EC_COMPLETE or EC_ERRORABORT to the event
 * queue. Stops, seeks and state changes bump a generation counter and set the render event so the
 * paced wait re-arms or ends. Most entry points first ask a named fault hook and return any
 * failure it gives unchanged, and the factory functions at the end let a replacement class factory
 * supply the graph, grabber or renderer.
 */
#include "platform/dshow/DSFilterGraph.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "platform/dshow/DSAudioSource.h"
#include "platform/dshow/DSClocks.h"
#include "platform/dshow/DSEventQueue.h"

namespace dshow {
namespace {

// Asks the fault hook about the named entry point; callers return its result as-is whenever FAILED
// holds, before doing any work of their own.
HRESULT Fault(const char* AName) { return Faults::Check(AName); }

class TFilter;
class TFilterGraph;

// --- pins and filters -----------------------------------------------------------------------

class TPin final : public IPin {
 public:
  // The owner reference stays valid because the pin lives only in its owner's pin list.
  TPin(TFilter& AOwner, PinDirection ADirection, std::string AName)
      : FOwner(AOwner), FDirection(ADirection), FName(std::move(AName)) {}

  HRESULT QueryDirection(PinDirection* pPinDir) override {
    if (!pPinDir) return E_POINTER;
    if (const HRESULT hr = Fault("IPin::QueryDirection"); FAILED(hr)) return hr;
    *pPinDir = FDirection;
    return S_OK;
  }
  // The out parameter is cleared first, so any failure, including not being connected, leaves it
  // empty.
  HRESULT ConnectedTo(std::shared_ptr<IPin>& pPin) override {
    pPin.reset();
    if (const HRESULT hr = Fault("IPin::ConnectedTo"); FAILED(hr)) return hr;
    std::lock_guard<std::mutex> guard(FMutex);
    pPin = FPeer.lock();
    return pPin ? S_OK : VFW_E_NOT_CONNECTED;
  }
  HRESULT QueryPinInfo(PIN_INFO* pInfo) override;
  // Copies the type stored by Link; a pin whose peer has expired counts as unconnected even if the
  // type was not cleared.
  HRESULT ConnectionMediaType(AM_MEDIA_TYPE* pmt) override {
    if (!pmt) return E_POINTER;
    if (const HRESULT hr = Fault("IPin::ConnectionMediaType"); FAILED(hr)) return hr;
    std::lock_guard<std::mutex> guard(FMutex);
    if (FPeer.expired()) return VFW_E_NOT_CONNECTED;
    *pmt = FType;
    return S_OK;
  }
  // Clears only this side; the graph's Unlink calls it on both pins. S_FALSE tells the caller
  // there was nothing to undo.
  HRESULT Disconnect() override {
    std::lock_guard<std::mutex> guard(FMutex);
    if (FPeer.expired()) return S_FALSE;
    FPeer.reset();
    FType = AM_MEDIA_TYPE{};
    return S_OK;
  }

  TFilter& Owner() const { return FOwner; }
  PinDirection Direction() const { return FDirection; }
  std::shared_ptr<TPin> Peer() const {
    std::lock_guard<std::mutex> guard(FMutex);
    return FPeer.lock();
  }
  // Called by LinkPins on both ends of a connection with the same type, outside any check of
  // whether either end is already linked.
  void Link(const std::shared_ptr<TPin>& APeer, const AM_MEDIA_TYPE& AType) {
    std::lock_guard<std::mutex> guard(FMutex);
    FPeer = APeer;
    FType = AType;
  }

 private:
  TFilter& FOwner;
  const PinDirection FDirection;
  const std::string FName;
  mutable std::mutex FMutex;
  // Held weakly so that two connected pins do not keep each other alive through a shared_ptr
  // cycle.
  std::weak_ptr<TPin> FPeer;
  AM_MEDIA_TYPE FType;
};

// Chooses how the graph treats a filter: what its input accepts, what its output offers and
// whether the chain walk stops there.
enum class TKind { Source, Decoder, Grabber, Renderer };

// Base of every filter the graph can stream; AddFilter rejects any IBaseFilter not derived from
// it. Pins are added only from the constructors of the derived classes, so the pin list is fixed
// once a filter exists and is read without a lock.
class TFilter : public IBaseFilter, public std::enable_shared_from_this<TFilter> {
 public:
  explicit TFilter(TKind AKind) : FKind(AKind) {}

  // Copies the fixed pin list into the caller's vector, replacing its contents.
  HRESULT EnumPins(std::vector<std::shared_ptr<IPin>>& APins) override {
    if (const HRESULT hr = Fault("IBaseFilter::EnumPins"); FAILED(hr)) return hr;
    APins.assign(FPins.begin(), FPins.end());
    return S_OK;
  }
  HRESULT QueryFilterInfo(FILTER_INFO* pInfo) override {
    if (!pInfo) return E_POINTER;
    if (const HRESULT hr = Fault("IBaseFilter::QueryFilterInfo"); FAILED(hr)) return hr;
    std::lock_guard<std::mutex> guard(FNameMutex);
    pInfo->achName = FName;
    return S_OK;
  }

  TKind Kind() const { return FKind; }
  void SetName(std::string AName) {
    std::lock_guard<std::mutex> guard(FNameMutex);
    FName = std::move(AName);
  }
  std::string Name() const {
    std::lock_guard<std::mutex> guard(FNameMutex);
    return FName;
  }
  // Returns the first input pin, or null for a filter that has none, such as the source.
  std::shared_ptr<TPin> Input() const {
    for (const auto& p : FPins) {
      if (p->Direction() == PINDIR_INPUT) return p;
    }
    return nullptr;
  }
  std::shared_ptr<TPin> Output() const {
    for (const auto& p : FPins) {
      if (p->Direction() == PINDIR_OUTPUT) return p;
    }
    return nullptr;
  }
  const std::vector<std::shared_ptr<TPin>>& Pins() const { return FPins; }
  // The graph that holds the filter (null when none).
  TFilterGraph* Graph() const { return FGraph.load(); }
  // Set by AddFilter and Connect's decoder insertion, cleared by RemoveFilter and the graph's
  // destructor; atomic so pins of any filter can read it while another thread changes it.
  void SetGraph(TFilterGraph* AGraph) { FGraph.store(AGraph); }

 protected:
  void AddPin(PinDirection ADirection, std::string AName) {
    FPins.push_back(std::make_shared<TPin>(*this, ADirection, std::move(AName)));
  }

 private:
  const TKind FKind;
  mutable std::mutex FNameMutex;
  std::string FName;
  std::vector<std::shared_ptr<TPin>> FPins;
  std::atomic<TFilterGraph*> FGraph{nullptr};
};

// shared_from_this needs the owning filter to be held by a shared_ptr, which holds for every
// filter made in this file.
HRESULT TPin::QueryPinInfo(PIN_INFO* pInfo) {
  if (!pInfo) return E_POINTER;
  if (const HRESULT hr = Fault("IPin::QueryPinInfo"); FAILED(hr)) return hr;
  pInfo->pFilter = FOwner.shared_from_this();
  pInfo->dir = FDirection;
  pInfo->achName = FName;
  return S_OK;
}

// Builds an audio PCM type whose format bytes are the given WAVEFORMATEX block, copied into the
// type.
AM_MEDIA_TYPE PcmType(const std::vector<std::uint8_t>& AFormat) {
  AM_MEDIA_TYPE t;
  t.majortype = MEDIATYPE_Audio;
  t.subtype = MEDIASUBTYPE_PCM;
  t.formattype = FORMAT_WaveFormatEx;
  t.format = AFormat;
  return t;
}

// Owns the opened AudioSource and exposes its single output pin; the graph streams from the first
// such filter it is given.
class TSourceFilter final : public TFilter {
 public:
  explicit TSourceFilter(std::unique_ptr<AudioSource> ASource) : TFilter(TKind::Source), FSource(std::move(ASource)) {
    AddPin(PINDIR_OUTPUT, "Output");
  }
  AudioSource& Source() const { return *FSource; }
  // Any stored tag other than WAVE_FORMAT_PCM makes the source compressed, which is what lets
  // Connect insert a decoder.
  bool Compressed() const { return FSource->StoredTag() != WAVE_FORMAT_PCM; }
  // What the output offers: PCM as it is, or the stored tag with the stream's layout.
  AM_MEDIA_TYPE OfferedType() const {
    AM_MEDIA_TYPE t = PcmType(FSource->FormatBlock());
    if (Compressed()) {
      t.subtype = FSource->StoredTag();
      WAVEFORMATEX w = FSource->Format();
      w.wFormatTag = static_cast<std::uint16_t>(FSource->StoredTag());
      w.cbSize = 0;
      // Eighteen bytes is the size of a WAVEFORMATEX without extension data, matching the cbSize
      // of zero set above.
      t.format.assign(reinterpret_cast<const std::uint8_t*>(&w), reinterpret_cast<const std::uint8_t*>(&w) + 18);
    }
    return t;
  }

 private:
  std::unique_ptr<AudioSource> FSource;
};

// Has no logic of its own; the graph inserts it between a compressed source and a PCM input and
// treats its output as offering PCM.
class TDecoderFilter final : public TFilter {
 public:
  TDecoderFilter() : TFilter(TKind::Decoder) {
    AddPin(PINDIR_INPUT, "In");
    AddPin(PINDIR_OUTPUT, "Out");
  }
};

// Its input accepts any type, and reaching it is what makes a chain playable.
class TNullRenderer final : public TFilter {
 public:
  TNullRenderer() : TFilter(TKind::Renderer) { AddPin(PINDIR_INPUT, "In"); }
};

// Wraps a block without owning it; Deliver builds one on the stack, so the pointer it hands out is
// only valid during SampleCB.
class TMediaSample final : public IMediaSample {
 public:
  TMediaSample(std::uint8_t* AData, long ALength, REFERENCE_TIME AStart, REFERENCE_TIME AEnd)
      : FData(AData), FLength(ALength), FStart(AStart), FEnd(AEnd) {}
  HRESULT GetPointer(std::uint8_t** ppBuffer) override {
    if (!ppBuffer) return E_POINTER;
    *ppBuffer = FData;
    return S_OK;
  }
  long GetActualDataLength() override { return FLength; }
  HRESULT GetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) override {
    if (!pTimeStart || !pTimeEnd) return E_POINTER;
    *pTimeStart = FStart;
    *pTimeEnd = FEnd;
    return S_OK;
  }

 private:
  std::uint8_t* FData;
  long FLength;
  REFERENCE_TIME FStart;
  REFERENCE_TIME FEnd;
};

// Both a filter and the ISampleGrabber the client uses to choose the accepted type and the
// callback; the stream thread calls Deliver for each block read.
class TSampleGrabber final : public TFilter, public ISampleGrabber {
 public:
  TSampleGrabber() : TFilter(TKind::Grabber) {
    AddPin(PINDIR_INPUT, "Input");
    AddPin(PINDIR_OUTPUT, "Output");
  }
  // Buffering and one-shot modes are not kept; these return only what the fault hook gives.
  HRESULT SetOneShot(bool) override { return Fault("ISampleGrabber::SetOneShot"); }
  HRESULT SetBufferSamples(bool) override { return Fault("ISampleGrabber::SetBufferSamples"); }
  HRESULT SetMediaType(const AM_MEDIA_TYPE* pType) override {
    if (!pType) return E_POINTER;
    if (const HRESULT hr = Fault("ISampleGrabber::SetMediaType"); FAILED(hr)) return hr;
    std::lock_guard<std::mutex> guard(FMutex);
    FWanted = *pType;
    return S_OK;
  }
  HRESULT GetConnectedMediaType(AM_MEDIA_TYPE* pType) override {
    if (!pType) return E_POINTER;
    if (const HRESULT hr = Fault("ISampleGrabber::GetConnectedMediaType"); FAILED(hr)) return hr;
    // Reports the type stored on its input pin, so it fails with VFW_E_NOT_CONNECTED until Connect
    // has linked that pin.
    return Input()->ConnectionMediaType(pType);
  }
  HRESULT SetCallback(ISampleGrabberCB* pCallback, long AWhich) override {
    if (const HRESULT hr = Fault("ISampleGrabber::SetCallback"); FAILED(hr)) return hr;
    // Zero selects SampleCB and one selects BufferCB; any other value is rejected before the
    // callback is replaced.
    if (AWhich != 0 && AWhich != 1) return E_INVALIDARG;
    std::lock_guard<std::mutex> guard(FCallbackMutex);  // waits for a callback in flight
    FCallback = pCallback;
    FWhich = AWhich;
    return S_OK;
  }

  AM_MEDIA_TYPE Wanted() const {
    std::lock_guard<std::mutex> guard(FMutex);
    return FWanted;
  }
  // A null major type, subtype or format type in the wanted type matches anything; for example a
  // wanted type of audio with a null subtype accepts both PCM and a compressed tag.
  bool Accepts(const AM_MEDIA_TYPE& AType) const {
    const AM_MEDIA_TYPE w = Wanted();
    return (w.majortype == MEDIATYPE_NULL || w.majortype == AType.majortype) &&
           (w.subtype == MEDIASUBTYPE_NULL || w.subtype == AType.subtype) &&
           (w.formattype == FORMAT_None || w.formattype == AType.formattype);
  }
  // Holding the callback lock across the call is what makes SetCallback wait for a delivery in
  // flight. The sample time is the block start in seconds, relative to the segment start.
  void Deliver(std::uint8_t* AData, long ALength, REFERENCE_TIME AStart, REFERENCE_TIME AEnd) {
    std::lock_guard<std::mutex> guard(FCallbackMutex);
    if (!FCallback) return;
    const double sampleTime = static_cast<double>(AStart) / UNITS;
    if (FWhich == 0) {
      TMediaSample sample(AData, ALength, AStart, AEnd);
      FCallback->SampleCB(sampleTime, &sample);
    } else {
      FCallback->BufferCB(sampleTime, AData, ALength);
    }
  }

 private:
  mutable std::mutex FMutex;
  AM_MEDIA_TYPE FWanted;
  std::mutex FCallbackMutex;
  ISampleGrabberCB* FCallback = nullptr;
  long FWhich = 0;
};

// --- the graph ------------------------------------------------------------------------------

class TFilterGraph final : public IGraphBuilder,
                           public IMediaControl,
                           public IMediaSeeking,
                           public IMediaEventEx,
                           public IMediaFilter {
 public:
  TFilterGraph() : FClock(CreateDefaultClock()) {}
  // The stream thread captures this, so it is stopped and joined before any member is destroyed;
  // the filters are then detached so Graph() no longer points at the dying graph.
  ~TFilterGraph() override {
    StopStream(false);
    FEvents.SetNotify(nullptr);
    std::lock_guard<std::mutex> guard(FMutex);
    for (auto& f : FFilters) f.Filter->SetGraph(nullptr);
  }

  // IGraphBuilder ---------------------------------------------------------------------------
  HRESULT AddFilter(const std::shared_ptr<IBaseFilter>& pFilter, const std::string& pName) override {
    if (!pFilter) return E_POINTER;
    if (const HRESULT hr = Fault("IGraphBuilder::AddFilter"); FAILED(hr)) return hr;
    auto filter = std::dynamic_pointer_cast<TFilter>(pFilter);
    if (!filter) return E_INVALIDARG;  // only the graph's own classes stream
    std::lock_guard<std::mutex> guard(FMutex);
    // A filter already held by any graph, this one or another, is refused.
    if (filter->Graph()) return VFW_E_DUPLICATE_NAME;
    std::string name = pName;
    // Picks the first free numbered name: if "Grabber" and "Grabber 1" are taken, the filter
    // becomes "Grabber 2" and the call returns VFW_S_DUPLICATE_NAME instead of S_OK.
    if (FindLocked(name)) {
      for (int i = 1;; ++i) {
        const std::string candidate = pName + " " + std::to_string(i);
        if (!FindLocked(candidate)) {
          name = candidate;
          break;
        }
      }
    }
    filter->SetName(name);
    filter->SetGraph(this);
    FFilters.push_back(TEntry{filter});
    return name == pName ? S_OK : VFW_S_DUPLICATE_NAME;
  }

  HRESULT RemoveFilter(const std::shared_ptr<IBaseFilter>& pFilter) override {
    if (const HRESULT hr = Fault("IGraphBuilder::RemoveFilter"); FAILED(hr)) return hr;
    auto filter = std::dynamic_pointer_cast<TFilter>(pFilter);
    if (!filter) return E_INVALIDARG;
    // A running or paused stream is stopped first, keeping the position reached, so the thread
    // never reads through pins being unlinked.
    if (!Stopped()) StopStream(true);
    {
      std::lock_guard<std::mutex> guard(FMutex);
      auto it = std::find_if(FFilters.begin(), FFilters.end(), [&](const TEntry& e) { return e.Filter == filter; });
      if (it == FFilters.end()) return VFW_E_NOT_FOUND;
      // Unlinks both ends of each connection so no neighbour keeps a weak link to a pin that left
      // the graph.
      for (const auto& pin : filter->Pins()) Unlink(pin);
      filter->SetGraph(nullptr);
      FFilters.erase(it);
    }
    // Lock order: the state lock is never taken inside the filter lock.
    std::lock_guard<std::mutex> state(FStateMutex);
    // Removing the graph's source filter leaves seeking and streaming without a source until
    // another is added with AddSourceFilter.
    if (FSource == filter.get()) {
      FSource = nullptr;
      FSourceHold.reset();
    }
    return S_OK;
  }

  HRESULT FindFilterByName(const std::string& pName, std::shared_ptr<IBaseFilter>& ppFilter) override {
    ppFilter.reset();
    if (const HRESULT hr = Fault("IGraphBuilder::FindFilterByName"); FAILED(hr)) return hr;
    std::lock_guard<std::mutex> guard(FMutex);
    ppFilter = FindLocked(pName);
    return ppFilter ? S_OK : VFW_E_NOT_FOUND;
  }

  HRESULT EnumFilters(std::vector<std::shared_ptr<IBaseFilter>>& AFilters) override {
    if (const HRESULT hr = Fault("IGraphBuilder::EnumFilters"); FAILED(hr)) return hr;
    std::lock_guard<std::mutex> guard(FMutex);
    AFilters.clear();
    for (const auto& e : FFilters) AFilters.push_back(e.Filter);
    return S_OK;
  }

  HRESULT Connect(const std::shared_ptr<IPin>& ppinOut, const std::shared_ptr<IPin>& ppinIn) override {
    if (const HRESULT hr = Fault("IGraphBuilder::Connect"); FAILED(hr)) return hr;
    auto out = std::dynamic_pointer_cast<TPin>(ppinOut);
    auto in = std::dynamic_pointer_cast<TPin>(ppinIn);
    if (!out || !in) return E_POINTER;
    if (out->Direction() != PINDIR_OUTPUT || in->Direction() != PINDIR_INPUT) return E_INVALIDARG;
    // The state is checked before the filter lock is taken, keeping the lock order that
    // ChangeState relies on.
    if (!Stopped()) return VFW_E_WRONG_STATE;
    std::lock_guard<std::mutex> guard(FMutex);
    if (out->Owner().Graph() != this || in->Owner().Graph() != this) return VFW_E_NOT_FOUND;
    // Either end already linked refuses the call; pins are not reconnected implicitly.
    if (out->Peer() || in->Peer()) return VFW_E_ALREADY_CONNECTED;
    AM_MEDIA_TYPE offered;
    // Fails when the output's filter has no connected input to pass a type through, such as an
    // unlinked grabber.
    if (!OfferedLocked(*out, offered)) return VFW_E_CANNOT_CONNECT;
    if (AcceptsLocked(*in, offered)) {
      LinkPins(out, in, offered);
      return S_OK;
    }
    // A compressed stream reaches a PCM input through a decoder the graph inserts.
    auto* source = dynamic_cast<TSourceFilter*>(&out->Owner());
    if (!source || !source->Compressed()) return VFW_E_CANNOT_CONNECT;
    // The PCM type uses the source's own format block, so the inserted decoder's output carries
    // the stream's decoded layout.
    const AM_MEDIA_TYPE pcm = PcmType(source->Source().FormatBlock());
    if (!AcceptsLocked(*in, pcm)) return VFW_E_CANNOT_CONNECT;
    // The decoder is added directly to the list, not through AddFilter, so its name comes from the
    // source's DecoderName without the numbered renaming.
    auto decoder = std::make_shared<TDecoderFilter>();
    decoder->SetName(source->Source().DecoderName());
    decoder->SetGraph(this);
    FFilters.push_back(TEntry{decoder});
    LinkPins(out, decoder->Input(), offered);
    LinkPins(decoder->Output(), in, pcm);
    return S_OK;
  }

  HRESULT Disconnect(const std::shared_ptr<IPin>& ppin) override {
    if (const HRESULT hr = Fault("IGraphBuilder::Disconnect"); FAILED(hr)) return hr;
    auto pin = std::dynamic_pointer_cast<TPin>(ppin);
    if (!pin) return E_POINTER;
    if (!Stopped()) return VFW_E_WRONG_STATE;
    std::lock_guard<std::mutex> guard(FMutex);
    // Clears only the given pin's side of the link.
    return pin->Disconnect();
  }

  HRESULT AddSourceFilter(const std::string& AFileName, const std::string& AFilterName,
                          std::shared_ptr<IBaseFilter>& ppFilter) override {
    ppFilter.reset();
    if (const HRESULT hr = Fault("IGraphBuilder::AddSourceFilter"); FAILED(hr)) return hr;
    std::unique_ptr<AudioSource> source;
    // An open failure is returned before any filter is created or added.
    if (const HRESULT hr = OpenAudioSource(AFileName, source); FAILED(hr)) return hr;
    auto filter = std::make_shared<TSourceFilter>(std::move(source));
    // May return VFW_S_DUPLICATE_NAME, which is passed on to the caller together with the filter.
    const HRESULT hr = AddFilter(filter, AFilterName);
    if (FAILED(hr)) return hr;
    {
      std::lock_guard<std::mutex> guard(FStateMutex);
      // Only the first source added becomes the graph's source; it resets rate, stop and segment
      // start, marking the stop as the stream's end rather than one the client set.
      if (!FSource) {
        FSource = filter.get();
        FSourceHold = filter;
        FRate = filter->Source().Rate();
        FStopFrames = filter->Source().Duration();
        FStopIsEnd = true;
        FSegmentStart = 0;
      }
    }
    ppFilter = filter;
    return hr;
  }

  HRESULT SetDefaultSyncSource() override {
    if (const HRESULT hr = Fault("IGraphBuilder::SetDefaultSyncSource"); FAILED(hr)) return hr;
    // Goes through SetSyncSource, so a new default clock is refused while the graph is not
    // stopped.
    return SetSyncSource(CreateDefaultClock());
  }

  // IMediaControl ---------------------------------------------------------------------------
  HRESULT Run() override {
    if (const HRESULT hr = Fault("IMediaControl::Run"); FAILED(hr)) return hr;
    return ChangeState(FilterState::Running);
  }
  HRESULT Pause() override {
    if (const HRESULT hr = Fault("IMediaControl::Pause"); FAILED(hr)) return hr;
    return ChangeState(FilterState::Paused);
  }
  HRESULT Stop() override {
    if (const HRESULT hr = Fault("IMediaControl::Stop"); FAILED(hr)) return hr;
    // Stopping keeps the position reached, so a later Run resumes from there.
    StopStream(true);
    return S_OK;
  }
  // The timeout is ignored because state changes complete within the call.
  HRESULT GetState(long, FilterState* State) override {
    if (!State) return E_POINTER;
    if (const HRESULT hr = Fault("IMediaControl::GetState"); FAILED(hr)) return hr;
    std::lock_guard<std::mutex> guard(FStateMutex);
    *State = FState;
    return S_OK;
  }

  // IMediaSeeking ---------------------------------------------------------------------------
  HRESULT IsFormatSupported(TimeFormat pFormat) override {
    if (const HRESULT hr = Fault("IMediaSeeking::IsFormatSupported"); FAILED(hr)) return hr;
    // S_FALSE, not an error, reports a format the graph cannot use.
    return pFormat == TIME_FORMAT_MEDIA_TIME || pFormat == TIME_FORMAT_SAMPLE ? S_OK : S_FALSE;
  }
  HRESULT GetTimeFormat(TimeFormat* pFormat) override {
    if (!pFormat) return E_POINTER;
    if (const HRESULT hr = Fault("IMediaSeeking::GetTimeFormat"); FAILED(hr)) return hr;
    std::lock_guard<std::mutex> guard(FStateMutex);
    *pFormat = FTimeFormat;
    return S_OK;
  }
  HRESULT SetTimeFormat(TimeFormat pFormat) override {
    if (const HRESULT hr = Fault("IMediaSeeking::SetTimeFormat"); FAILED(hr)) return hr;
    if (pFormat == TIME_FORMAT_SAMPLE) {
      // A second fault point lets the sample format be refused on its own, before the format is
      // validated.
      if (const HRESULT hr = Fault("IMediaSeeking::SetTimeFormat(TIME_FORMAT_SAMPLE)"); FAILED(hr)) return hr;
    }
    if (pFormat != TIME_FORMAT_MEDIA_TIME && pFormat != TIME_FORMAT_SAMPLE) return E_INVALIDARG;
    std::lock_guard<std::mutex> guard(FStateMutex);
    // The time format may change only while stopped, since positions in flight are converted with
    // it.
    if (FState != FilterState::Stopped) return VFW_E_WRONG_STATE;
    FTimeFormat = pFormat;
    return S_OK;
  }
  HRESULT GetDuration(std::int64_t* pDuration) override {
    if (!pDuration) return E_POINTER;
    if (const HRESULT hr = Fault("IMediaSeeking::GetDuration"); FAILED(hr)) return hr;
    std::lock_guard<std::mutex> guard(FStateMutex);
    if (!FSource) return E_NOTIMPL;
    *pDuration = ToFormat(FEndFrames >= 0 ? FEndFrames : FSource->Source().Duration());
    return S_OK;
  }
  HRESULT GetStopPosition(std::int64_t* pStop) override {
    if (!pStop) return E_POINTER;
    if (const HRESULT hr = Fault("IMediaSeeking::GetStopPosition"); FAILED(hr)) return hr;
    std::lock_guard<std::mutex> guard(FStateMutex);
    if (!FSource) return E_NOTIMPL;
    *pStop = ToFormat(StopFramesLocked());
    return S_OK;
  }
  HRESULT GetCurrentPosition(std::int64_t* pCurrent) override {
    if (!pCurrent) return E_POINTER;
    if (const HRESULT hr = Fault("IMediaSeeking::GetCurrentPosition"); FAILED(hr)) return hr;
    std::lock_guard<std::mutex> guard(FStateMutex);
    if (!FSource) return E_NOTIMPL;
    *pCurrent = ToFormat(CurrentFramesLocked());
    return S_OK;
  }
  HRESULT GetPositions(std::int64_t* pCurrent, std::int64_t* pStop) override {
    if (const HRESULT hr = Fault("IMediaSeeking::GetPositions"); FAILED(hr)) return hr;
    std::lock_guard<std::mutex> guard(FStateMutex);
    if (!FSource) return E_NOTIMPL;
    if (pCurrent) *pCurrent = ToFormat(CurrentFramesLocked());
    if (pStop) *pStop = ToFormat(StopFramesLocked());
    return S_OK;
  }
  HRESULT ConvertTimeFormat(std::int64_t* pTarget, TimeFormat pTargetFormat, std::int64_t Source,
                            TimeFormat pSourceFormat) override {
    if (!pTarget) return E_POINTER;
    if (const HRESULT hr = Fault("IMediaSeeking::ConvertTimeFormat"); FAILED(hr)) return hr;
    std::lock_guard<std::mutex> guard(FStateMutex);
    if (!FSource) return E_NOTIMPL;
    // TIME_FORMAT_NONE in either place stands for the graph's current format.
    const TimeFormat from = pSourceFormat == TIME_FORMAT_NONE ? FTimeFormat : pSourceFormat;
    const TimeFormat to = pTargetFormat == TIME_FORMAT_NONE ? FTimeFormat : pTargetFormat;
    if ((from != TIME_FORMAT_MEDIA_TIME && from != TIME_FORMAT_SAMPLE) ||
        (to != TIME_FORMAT_MEDIA_TIME && to != TIME_FORMAT_SAMPLE)) {
      return E_INVALIDARG;
    }
    // Both directions pass through frames at the source rate; converting a format to itself
    // returns the input unchanged without rounding through frames.
    const std::int64_t frames = from == TIME_FORMAT_SAMPLE ? Source : TimeToFrames(Source, FRate);
    *pTarget = to == TIME_FORMAT_SAMPLE ? (from == TIME_FORMAT_SAMPLE ? Source : frames)
                                        : (from == TIME_FORMAT_MEDIA_TIME ? Source : FramesToTime(frames, FRate));
    return S_OK;
  }
  HRESULT SetPositions(std::int64_t* pCurrent, unsigned dwCurrentFlags, std::int64_t* pStop,
                       unsigned dwStopFlags) override {
    if (const HRESULT hr = Fault("IMediaSeeking::SetPositions"); FAILED(hr)) return hr;
    // Only absolute positioning changes a value; a null pointer or the no-positioning bits leave
    // that position as it is.
    const bool setCurrent =
        pCurrent && (dwCurrentFlags & AM_SEEKING_PositioningBitsMask) == AM_SEEKING_AbsolutePositioning;
    const bool setStop = pStop && (dwStopFlags & AM_SEEKING_PositioningBitsMask) == AM_SEEKING_AbsolutePositioning;
    if ((pCurrent && (dwCurrentFlags & AM_SEEKING_PositioningBitsMask) > AM_SEEKING_AbsolutePositioning) ||
        (pStop && (dwStopFlags & AM_SEEKING_PositioningBitsMask) > AM_SEEKING_AbsolutePositioning)) {
      return E_INVALIDARG;  // relative and incremental positioning are not offered
    }
    FilterState was;
    {
      std::lock_guard<std::mutex> guard(FStateMutex);
      if (!FSource) return E_NOTIMPL;
      was = FState;
    }
    if (!setCurrent && !setStop) return S_OK;
    // A running or paused stream is ended without keeping its position, since the new position
    // replaces it, and is restarted in its former state below.
    if (was != FilterState::Stopped) StopStream(false);
    {
      std::lock_guard<std::mutex> guard(FStateMutex);
      if (setStop) {
        // Negative positions clamp to zero. Setting a stop makes it a client stop, so an estimated
        // length no longer extends it.
        FStopFrames = std::max<std::int64_t>(0, FromFormat(*pStop));
        FStopIsEnd = false;
      }
      if (setCurrent) {
        FSegmentStart = std::max<std::int64_t>(0, FromFormat(*pCurrent));
        FCompleted = false;
      }
      // Both presentation counters restart because the next stream counts frames from the new
      // segment start.
      FPresented = 0;
      FPausedStream = 0;
    }
    // Restarting reseeks the source to the new segment start; any failure of that restart becomes
    // E_FAIL.
    if (was != FilterState::Stopped) return ChangeState(was) < 0 ? E_FAIL : S_OK;
    return S_OK;
  }
  HRESULT SetRate(double dRate) override {
    if (const HRESULT hr = Fault("IMediaSeeking::SetRate"); FAILED(hr)) return hr;
    // Only normal speed is offered; any other rate is refused without changing anything.
    return dRate == 1.0 ? S_OK : E_INVALIDARG;
  }
  HRESULT GetRate(double* pdRate) override {
    if (!pdRate) return E_POINTER;
    if (const HRESULT hr = Fault("IMediaSeeking::GetRate"); FAILED(hr)) return hr;
    *pdRate = 1.0;
    return S_OK;
  }
  HRESULT GetPreroll(std::int64_t* pllPreroll) override {
    if (!pllPreroll) return E_POINTER;
    if (const HRESULT hr = Fault("IMediaSeeking::GetPreroll"); FAILED(hr)) return hr;
    *pllPreroll = 0;
    return S_OK;
  }

  // IMediaEventEx ---------------------------------------------------------------------------
  HRESULT GetEvent(long* lEventCode, LONG_PTR* lParam1, LONG_PTR* lParam2, long msTimeout) override {
    if (!lEventCode || !lParam1 || !lParam2) return E_POINTER;
    if (const HRESULT hr = Fault("IMediaEventEx::GetEvent"); FAILED(hr)) return hr;
    // Waits up to the given timeout in the event queue for a posted code such as EC_COMPLETE or
    // EC_ERRORABORT.
    return FEvents.Get(*lEventCode, *lParam1, *lParam2, msTimeout);
  }
  HRESULT FreeEventParams(long, LONG_PTR, LONG_PTR) override { return Fault("IMediaEventEx::FreeEventParams"); }
  HRESULT SetNotifyCallback(std::function<void()> ACallback) override {
    if (const HRESULT hr = Fault("IMediaEventEx::SetNotifyCallback"); FAILED(hr)) return hr;
    FEvents.SetNotify(std::move(ACallback));
    return S_OK;
  }
  HRESULT SetNotifyFlags(long) override { return Fault("IMediaEventEx::SetNotifyFlags"); }

  // IMediaFilter ----------------------------------------------------------------------------
  HRESULT GetSyncSource(std::shared_ptr<IReferenceClock>& pClock) override {
    if (const HRESULT hr = Fault("IMediaFilter::GetSyncSource"); FAILED(hr)) return hr;
    std::lock_guard<std::mutex> guard(FStateMutex);
    pClock = FClock;
    // S_FALSE reports that no clock is set, as after SetSyncSource with null; streaming then fails
    // with VFW_E_NO_CLOCK.
    return pClock ? S_OK : S_FALSE;
  }
  HRESULT SetSyncSource(std::shared_ptr<IReferenceClock> pClock) override {
    if (const HRESULT hr = Fault("IMediaFilter::SetSyncSource"); FAILED(hr)) return hr;
    std::lock_guard<std::mutex> guard(FStateMutex);
    if (FState != FilterState::Stopped) return VFW_E_WRONG_STATE;
    FClock = std::move(pClock);
    return S_OK;
  }

  // Success code AddFilter returns when it had to give the filter a numbered name.
  static constexpr HRESULT VFW_S_DUPLICATE_NAME = 0x0004022D;

 private:
  struct TEntry {
    std::shared_ptr<TFilter> Filter;
  };

  // Linear search by current name; callers hold the filter lock.
  std::shared_ptr<IBaseFilter> FindLocked(const std::string& AName) const {
    for (const auto& e : FFilters) {
      if (e.Filter->Name() == AName) return e.Filter;
    }
    return nullptr;
  }

  // Breaks a connection on both sides, the peer first, so neither pin keeps a link to the other.
  void Unlink(const std::shared_ptr<TPin>& APin) {
    if (auto peer = APin->Peer()) peer->Disconnect();
    APin->Disconnect();
  }

  static void LinkPins(const std::shared_ptr<TPin>& AOut, const std::shared_ptr<TPin>& AIn,
                       const AM_MEDIA_TYPE& AType) {
    AOut->Link(AIn, AType);
    AIn->Link(AOut, AType);
  }

  // The type an output pin offers: the source's stream, or the type its filter's input carries.
  bool OfferedLocked(const TPin& AOut, AM_MEDIA_TYPE& AType) const {
    // A grabber's output offers whatever its input carries; a decoder's output offers PCM built
    // from the upstream source's format block.
    TFilter& owner = AOut.Owner();
    if (auto* source = dynamic_cast<TSourceFilter*>(&owner)) {
      AType = source->OfferedType();
      return true;
    }
    auto in = owner.Input();
    if (!in || !in->Peer()) return false;
    in->ConnectionMediaType(&AType);
    if (owner.Kind() == TKind::Decoder) {
      auto* upstream = dynamic_cast<TSourceFilter*>(&in->Peer()->Owner());
      if (!upstream) return false;
      AType = PcmType(upstream->Source().FormatBlock());
    }
    return true;
  }

  // Only grabber and renderer inputs accept a connection; a decoder input is linked only when the
  // graph inserts the decoder itself.
  static bool AcceptsLocked(const TPin& AIn, const AM_MEDIA_TYPE& AType) {
    TFilter& owner = AIn.Owner();
    switch (owner.Kind()) {
      case TKind::Grabber: return static_cast<TSampleGrabber&>(owner).Accepts(AType);
      case TKind::Renderer: return true;
      default: return false;
    }
  }

  // --- streaming ---------------------------------------------------------------------------

  bool Stopped() {
    std::lock_guard<std::mutex> guard(FStateMutex);
    return FState == FilterState::Stopped;
  }

  // Frames to the graph's time format and back.
  std::int64_t ToFormat(std::int64_t AFrames) const {
    return FTimeFormat == TIME_FORMAT_SAMPLE ? AFrames : FramesToTime(AFrames, FRate);
  }
  std::int64_t FromFormat(std::int64_t AValue) const {
    return FTimeFormat == TIME_FORMAT_SAMPLE ? AValue : TimeToFrames(AValue, FRate);
  }

  // While running, stream time is clock time since the base, clamped at zero; when paused it is
  // the time frozen at the pause, and after a stop it is zero.
  REFERENCE_TIME StreamTimeLocked() const {
    if (FState == FilterState::Running && FClock) {
      REFERENCE_TIME now = 0;
      FClock->GetTime(&now);
      return std::max<REFERENCE_TIME>(0, now - FBaseTime);
    }
    return FPausedStream;
  }

  // An estimated length stays ahead of what was read until the real end is known, so the
  // position never reaches the stop before the stream has ended. Once read to its end the
  // length is known for good, also after a stop.
  std::int64_t StopFramesLocked() const {
    // For example, with an estimated stop of 10,000 frames and reading at 9,500, the stop reported
    // is 9,500 plus MaxBlockFrames whenever that sum exceeds 10,000.
    if (FStopIsEnd && !FCompleted && FEndFrames < 0 && FSource && !FSource->Source().DurationIsExact() &&
        FReadEnd + MaxBlockFrames > FStopFrames) {
      return FReadEnd + MaxBlockFrames;
    }
    return FStopFrames;
  }

  // Segment start + what the renderer presented so far, clamped to the stop position.
  std::int64_t CurrentFramesLocked() const {
    // A completed stream reports its stop, also after later stops, until a seek or restart clears
    // the flag.
    if (FCompleted) return FStopFrames;
    std::int64_t presented = FPresented;
    if (FState != FilterState::Stopped) {
      // FPresented counts a block as soon as its start time is reached, so it is capped by the
      // frames the clock has really covered; this keeps the position from jumping a whole block
      // ahead.
      presented = std::min(presented, TimeToFrames(StreamTimeLocked(), FRate));
    }
    // For example, a segment start of 44,100 with 20,000 frames covered gives 64,100, unless the
    // stop is lower.
    return std::min(FSegmentStart + std::max<std::int64_t>(0, presented), StopFramesLocked());
  }

  // The filters the stream passes through, from the source's output on.
  bool ResolveChainLocked(std::vector<TSampleGrabber*>& AGrabbers) const {
    AGrabbers.clear();
    if (!FSource) return false;
    auto pin = FSource->Output();
    // A chain that loops or is longer than sixteen hops is treated as unconnected; decoders are
    // passed through and only grabbers are collected.
    for (int depth = 0; depth < 16; ++depth) {
      auto peer = pin ? pin->Peer() : nullptr;
      if (!peer) return false;
      TFilter& next = peer->Owner();
      // Success requires reaching a renderer; an unlinked output anywhere fails the whole walk.
      if (next.Kind() == TKind::Renderer) return true;
      if (next.Kind() == TKind::Grabber) AGrabbers.push_back(static_cast<TSampleGrabber*>(&next));
      pin = next.Output();
    }
    return false;
  }

  HRESULT ChangeState(FilterState ATarget) {
    std::unique_lock<std::mutex> guard(FStateMutex);
    if (FState == ATarget) return S_OK;
    // Without a source there is nothing to stream, so the state is simply recorded.
    if (!FSource) {
      FState = ATarget;
      return S_OK;
    }
    if (!FClock) return VFW_E_NO_CLOCK;
    REFERENCE_TIME now = 0;
    FClock->GetTime(&now);
    if (FState == FilterState::Stopped) {
      std::vector<TSampleGrabber*> grabbers;
      {
        std::lock_guard<std::mutex> filters(FMutex);
        if (!ResolveChainLocked(grabbers)) return VFW_E_NOT_CONNECTED;
      }
      // A finished thread from the last run is joined with the state lock released, because that
      // thread takes the same lock while it ends.
      if (FThread.joinable()) {
        guard.unlock();
        FThread.join();
        guard.lock();
      }
      // Each start from stopped seeks the source to the segment start, which a stop or
      // SetPositions has set; on failure the graph stays stopped.
      const HRESULT hr = FSource->Source().Seek(FSegmentStart);
      if (FAILED(hr)) return hr;
      FPresented = 0;
      FPausedStream = 0;
      FStopRequested = false;
      FCompleted = false;
      FState = ATarget;
      // Stream time starts at zero from this clock reading.
      FBaseTime = now;
      ++FGeneration;
      FThread = std::thread([this, grabbers] {
        // Nothing may leave a thread body: a failure ends the stream as a decode error would.
        try {
          Stream(grabbers);
        } catch (const std::bad_alloc&) {
          FEvents.Post(EC_ERRORABORT, E_OUTOFMEMORY, 0);
        } catch (...) {
          FEvents.Post(EC_ERRORABORT, E_FAIL, 0);
        }
      });
      // Pausing from stopped returns S_FALSE; the thread starts anyway and waits in WaitUntil
      // until the graph runs.
      return ATarget == FilterState::Paused ? S_FALSE : S_OK;
    }
    if (ATarget == FilterState::Paused) {
      // Freezes stream time at the pause. On resume the base is moved so time continues from
      // there: paused at 2 s and resumed at clock time 10 s gives a base of 8 s.
      FPausedStream = StreamTimeLocked();
    } else {
      FBaseTime = now - FPausedStream;
    }
    FState = ATarget;
    ++FGeneration;
    FStateChanged.notify_all();
    guard.unlock();
    // Setting the event wakes a renderer wait armed under the old base so it re-reads the state
    // and generation.
    FRenderEvent.Set();
    return S_OK;
  }

  // Ends the stream and joins its thread; AKeepPosition makes the position reached the new
  // segment start (a stop), otherwise the caller sets it (a seek).
  void StopStream(bool AKeepPosition) {
    std::unique_lock<std::mutex> guard(FStateMutex);
    // The position is taken before the state turns Stopped, while the clock still yields the
    // running stream time.
    if (FState != FilterState::Stopped && FSource && AKeepPosition) {
      const std::int64_t current = CurrentFramesLocked();
      FSegmentStart = current;
      FCompleted = false;
      FPresented = 0;
    }
    FPausedStream = 0;
    FState = FilterState::Stopped;
    // Makes every later WaitUntil return false, which ends the stream thread; the flag is cleared
    // only by the next start from stopped.
    FStopRequested = true;
    ++FGeneration;
    FStateChanged.notify_all();
    guard.unlock();
    FRenderEvent.Set();
    // Joining is skipped on the stream thread itself, where std::thread::join would throw rather
    // than wait.
    if (FThread.joinable() && FThread.get_id() != std::this_thread::get_id()) FThread.join();
  }

  // The renderer's wait for stream time AAt; false when the stream is to end.
  bool WaitUntil(REFERENCE_TIME AAt) {
    for (;;) {
      std::unique_lock<std::mutex> guard(FStateMutex);
      if (FStopRequested) return false;
      // A paused stream waits for any state change and then checks again, without a clock advise.
      if (FState == FilterState::Paused) {
        FStateChanged.wait(guard);
        continue;
      }
      const unsigned generation = FGeneration;
      const REFERENCE_TIME base = FBaseTime;
      std::shared_ptr<IReferenceClock> clock = FClock;
      FRenderEvent.Reset();
      guard.unlock();
      DWORD_PTR cookie = 0;
      // The clock is asked to set the event at base plus AAt; if it refuses, the wait is skipped
      // and the block proceeds at once.
      if (FAILED(clock->AdviseTime(base, AAt, &FRenderEvent, &cookie))) return true;
      FRenderEvent.Wait();
      clock->Unadvise(cookie);
      guard.lock();
      if (FStopRequested) return false;
      // A changed generation means a pause, resume or other change moved the base, so the loop
      // arms a new advise instead of presenting the block.
      if (FGeneration == generation) return true;
    }
  }

  // Runs on the stream thread. Block times count from zero at the segment start, and each block is
  // handed to the grabbers before the wait for its start time, so callbacks run ahead of the
  // clock.
  void Stream(std::vector<TSampleGrabber*> AGrabbers) {
    AudioSource& source = FSource->Source();
    const std::uint32_t align = source.BlockAlign();
    const std::uint32_t rate = source.Rate();
    std::int64_t stop;
    std::int64_t start;
    bool toTheEnd;  // an estimated length does not cut the stream short
    {
      std::lock_guard<std::mutex> guard(FStateMutex);
      stop = FStopFrames;
      start = FSegmentStart;
      toTheEnd = FStopIsEnd && !source.DurationIsExact();
      FReadEnd = start;
    }
    std::vector<std::uint8_t> block(std::size_t(MaxBlockFrames) * align);
    std::int64_t done = 0;  // frames of this segment read
    bool endKnown = false;
    for (;;) {
      // With a client stop, each read is cut to what remains: from start 0 and stop 2,500 with
      // 2,000 frames done, at most 500 more are asked for.
      const std::int64_t left = toTheEnd ? MaxBlockFrames : stop - (start + done);
      std::uint32_t frames = 0;
      if (left > 0) {
        const auto want = static_cast<std::uint32_t>(std::min<std::int64_t>(MaxBlockFrames, left));
        HRESULT hr = Fault("AudioSource::Read");
        if (SUCCEEDED(hr)) hr = source.Read(block.data(), want, frames);
        // A read failure posts EC_ERRORABORT with the read's result and ends the thread without
        // EC_COMPLETE or marking the stream completed.
        if (FAILED(hr)) {
          FEvents.Post(EC_ERRORABORT, hr, 0);
          return;
        }
        // Only a read that returns no frames shows the real end of the file; ending because the
        // stop was reached leaves this false.
        endKnown = frames == 0;
      }
      if (frames == 0) break;
      {
        std::lock_guard<std::mutex> guard(FStateMutex);
        // Published so StopFramesLocked can keep an estimated stop ahead of what has been read.
        FReadEnd = start + done + frames;
      }
      const REFERENCE_TIME t0 = FramesToTime(done, rate);
      const REFERENCE_TIME t1 = FramesToTime(done + frames, rate);
      for (TSampleGrabber* g : AGrabbers) g->Deliver(block.data(), static_cast<long>(frames * align), t0, t1);
      // A false return means a stop or seek ended the stream, so the thread leaves without posting
      // completion.
      if (!WaitUntil(t0)) return;
      done += frames;
      std::lock_guard<std::mutex> guard(FStateMutex);
      FPresented = done;
    }
    // Waits for the end time of the last block so completion is not posted before the final frames
    // would have played.
    if (!WaitUntil(FramesToTime(done, rate))) return;
    {
      std::lock_guard<std::mutex> guard(FStateMutex);
      FPresented = done;
      // An estimated length gives way to the real one once the stream has ended.
      if (FStopIsEnd && endKnown) {
        FStopFrames = start + done;
        FEndFrames = FStopFrames;
      }
      FCompleted = true;
    }
    // Posted once per stream that was neither stopped nor failed.
    FEvents.Post(EC_COMPLETE, S_OK, 0);
  }

  std::mutex FMutex;  // the filter list and connections; taken inside the state lock, never around it
  std::vector<TEntry> FFilters;

  std::mutex FStateMutex;  // everything below
  std::condition_variable FStateChanged;
  FilterState FState = FilterState::Stopped;
  TSourceFilter* FSource = nullptr;
  // Keeps the source filter alive while its raw pointer above is used, including by the stream
  // thread after it has left the filter list.
  std::shared_ptr<TSourceFilter> FSourceHold;
  std::shared_ptr<IReferenceClock> FClock;
  TimeFormat FTimeFormat = TIME_FORMAT_MEDIA_TIME;
  // Frames per second of the source, used for every conversion between frames and reference time.
  std::uint32_t FRate = 0;
  std::int64_t FSegmentStart = 0;
  // With FStopIsEnd set this is the source's length, possibly estimated; otherwise it is the stop
  // the client set.
  std::int64_t FStopFrames = 0;
  bool FStopIsEnd = true;
  // The length measured by reading to the end, or -1 while it is unknown.
  std::int64_t FEndFrames = -1;
  // Frames of the current segment whose start time the stream thread has reached.
  std::int64_t FPresented = 0;
  std::int64_t FReadEnd = 0;  // the segment's frames read so far, from the file's start
  // Clock time at which stream time zero falls; shifted on each resume.
  REFERENCE_TIME FBaseTime = 0;
  // Stream time frozen at the last pause, and also the value StreamTimeLocked returns when not
  // running.
  REFERENCE_TIME FPausedStream = 0;
  bool FCompleted = false;
  bool FStopRequested = false;
  // Bumped by every state change so that WaitUntil can tell its advise was armed under an old
  // base.
  unsigned FGeneration = 0;
  // Set by the clock when an advise falls due and by state changes to wake the renderer's wait
  // early.
  Event FRenderEvent;
  std::thread FThread;

  EventQueue FEvents;
};

std::mutex GFactoryMutex;
// Replacement constructors set through SetClassFactory; an empty member falls back to the built-in
// class.
ClassFactory GFactory;

// Returns a copy, so the chosen constructor is called without holding the factory lock.
ClassFactory CurrentFactory() {
  std::lock_guard<std::mutex> guard(GFactoryMutex);
  return GFactory;
}

}  // namespace

// Returns the factory it replaces so the caller can put it back later.
ClassFactory SetClassFactory(ClassFactory AFactory) {
  std::lock_guard<std::mutex> guard(GFactoryMutex);
  ClassFactory previous = std::move(GFactory);
  GFactory = std::move(AFactory);
  return previous;
}

// The built-in graph starts with the default clock, no filters and the media time format.
HRESULT CreateBuiltinFilterGraph(std::shared_ptr<IGraphBuilder>& AOut) {
  AOut = std::make_shared<TFilterGraph>();
  return S_OK;
}
HRESULT CreateBuiltinSampleGrabber(std::shared_ptr<IBaseFilter>& AOut) {
  AOut = std::make_shared<TSampleGrabber>();
  return S_OK;
}
HRESULT CreateBuiltinNullRenderer(std::shared_ptr<IBaseFilter>& AOut) {
  AOut = std::make_shared<TNullRenderer>();
  return S_OK;
}

// The out parameter is cleared first, so a fault or a failing replacement leaves it empty unless
// that replacement set it.
HRESULT CreateFilterGraph(std::shared_ptr<IGraphBuilder>& AOut) {
  AOut.reset();
  if (const HRESULT hr = Fault("Create FilterGraph"); FAILED(hr)) return hr;
  const ClassFactory f = CurrentFactory();
  return f.FilterGraph ? f.FilterGraph(AOut) : CreateBuiltinFilterGraph(AOut);
}
HRESULT CreateSampleGrabber(std::shared_ptr<IBaseFilter>& AOut) {
  AOut.reset();
  if (const HRESULT hr = Fault("Create SampleGrabber"); FAILED(hr)) return hr;
  const ClassFactory f = CurrentFactory();
  return f.SampleGrabber ? f.SampleGrabber(AOut) : CreateBuiltinSampleGrabber(AOut);
}
HRESULT CreateNullRenderer(std::shared_ptr<IBaseFilter>& AOut) {
  AOut.reset();
  if (const HRESULT hr = Fault("Create NullRenderer"); FAILED(hr)) return hr;
  const ClassFactory f = CurrentFactory();
  return f.NullRenderer ? f.NullRenderer(AOut) : CreateBuiltinNullRenderer(AOut);
}

}  // namespace dshow
