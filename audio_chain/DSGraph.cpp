/*
 * Wraps one owner's media filter graph. CreateGraph must come first, since GetMediaControl and
 * SetMediaEvent query their interfaces from the graph it builds. Run and Stop act through the
 * control interface, and DestroyGraph drops all three interfaces. The graph's event callback posts
 * GraphEvent to the main thread, where the event queue is drained and passed to the handlers. The
 * free functions find pins by direction and walk a chain upstream looking for a compressed wave
 * tag.
 */
#include "audio_chain/DSGraph.h"

#include "platform/pack/SLMainThread.h"

using namespace dshow;

TDSGraph::TDSGraph(TObject* AOwner, ISLLock& ALock, TDSGraphNotifyEvent AOnNotify)
    : TLockPersistent(AOwner, {}, ALock), FGraphPin(AOwner), FOwner(AOwner), FOnNotify(std::move(AOnNotify)) {}

// DestroyGraph clears the event callback before DropPending discards this object's queued posts.
// Each post captures this, so in the other order a post made in between could outlive the object.
TDSGraph::~TDSGraph() {
  try {
    DestroyGraph();
  } catch (...) {
    // A failing teardown must not leave the destructor.
  }
  FGraphPin.Stop();
  TSLMainThreadQueue::Instance().DropPending(this);
}

bool TDSGraph::CreateGraph() {
  std::lock_guard<ISLLock> guard(GetLock());
  // A second call keeps the existing graph and still returns true.
  if (FGraph) return true;
  std::shared_ptr<IGraphBuilder> graph;
  const HRESULT hr = CreateFilterGraph(graph);
  if (!CheckError("Can't build DirectShow graph.", hr)) return false;
  FGraph = std::move(graph);
  return true;
}

bool TDSGraph::GetMediaControl() {
  std::lock_guard<ISLLock> guard(GetLock());
  std::shared_ptr<IMediaControl> control;
  // Without a graph, E_POINTER goes through CheckError, so the missing graph is reported like a
  // failed query.
  const HRESULT hr = FGraph ? QueryInterface(FGraph, control) : E_POINTER;
  if (!CheckError("Can't obtain IMediaControl.", hr)) return false;
  FMediaControl = std::move(control);
  return true;
}

bool TDSGraph::SetMediaEvent() {
  std::lock_guard<ISLLock> guard(GetLock());
  std::shared_ptr<IMediaEventEx> events;
  // Unlike GetMediaControl, a missing graph or a failed query returns false here without any
  // report.
  if (!FGraph || FAILED(QueryInterface(FGraph, events))) return false;
  FMediaEvent = events;
  // In place of the hidden window's message: each queued event posts one fetch to the
  // user-interface thread.
  FMediaEvent->SetNotifyCallback([this] { MainThreadExecute(this, true, [this] { GraphEvent(); }); });
  FMediaEvent->SetNotifyFlags(0);
  return true;
}

bool TDSGraph::Run() {
  std::lock_guard<ISLLock> guard(GetLock());
  if (!FMediaControl) {
    // Code 0 is passed because no call has failed yet.
    Error("Can't start DirectShow graph.", 0);
    return false;
  }
  const HRESULT hr = FMediaControl->Run();
  if (FAILED(hr)) {
    // After a failed Run, the graph is stopped before the error is reported.
    FMediaControl->Stop();
    Error("Can't start DirectShow graph.", hr);
    return false;
  }
  return true;
}

void TDSGraph::Stop(bool AShowError) {
  std::lock_guard<ISLLock> guard(GetLock());
  if (!FMediaControl) return;
  const HRESULT hr = FMediaControl->Stop();
  // With AShowError false, a failed stop is silent; without a control interface, nothing happens
  // at all.
  if (FAILED(hr) && AShowError) Error("Can't stop DirectShow graph.", hr);
}

void TDSGraph::DestroyGraph() {
  std::lock_guard<ISLLock> guard(GetLock());
  FMediaControl.reset();
  if (FMediaEvent) {
    FMediaEvent->SetNotifyCallback(nullptr);  // no post after this returns
    FMediaEvent.reset();
  }
  FGraph.reset();  // stops a graph still running, synchronously
  // GraphChanged reaches the graph pin with the lock released.
  TSLUnlockAll unlocked(GetLock());
  GraphChanged();
}

// Recurses before disconnecting, so the farthest filters go first. For A→B→C with AFilter C, A is
// removed, then B is disconnected and removed, and C stays. Each level takes the lock again, so
// the lock must be re-entrant.
void TDSGraph::DestroyUpstream(const std::shared_ptr<IBaseFilter>& AFilter) {
  std::lock_guard<ISLLock> guard(GetLock());
  if (!AFilter || !FGraph) return;
  std::vector<std::shared_ptr<IPin>> pins;
  if (FAILED(AFilter->EnumPins(pins))) return;
  for (const auto& pin : pins) {
    std::shared_ptr<IPin> peer;
    if (FAILED(pin->ConnectedTo(peer)) || !peer) continue;
    PinDirection dir;
    // Only output peers are followed, so filters downstream of AFilter are left alone.
    if (FAILED(peer->QueryDirection(&dir)) || dir != PINDIR_OUTPUT) continue;
    PIN_INFO info;
    if (FAILED(peer->QueryPinInfo(&info)) || !info.pFilter) continue;
    DestroyUpstream(info.pFilter);
    FGraph->Disconnect(peer);
    FGraph->Disconnect(pin);
    FGraph->RemoveFilter(info.pFilter);
  }
}

void TDSGraph::SetRegister(bool AValue) {
  // Registration has no table to go to here; only the flags are kept.
  GuardedSet(FRegister, AValue);
}

void TDSGraph::RegisterGraph() {
  std::lock_guard<ISLLock> guard(GetLock());
  FRegistered = true;
}

void TDSGraph::UnregisterGraph() {
  std::lock_guard<ISLLock> guard(GetLock());
  FRegistered = false;
}

// Every item is tried even after a failure, and the result is true only if all succeed; an empty
// list gives true. Item "Eq" at index 0 is added as "Eq(Additional 1)".
bool TDSGraph::RegisterAdditionalFilters() {
  std::lock_guard<ISLLock> guard(GetLock());
  bool all = true;
  for (std::size_t i = 0; i < FAdditionalFilters.size(); ++i) {
    const TDSFilterItem& item = FAdditionalFilters[i];
    std::shared_ptr<IBaseFilter> filter;
    if (!FGraph || !item.Create || FAILED(item.Create(filter)) || !filter ||
        FAILED(FGraph->AddFilter(filter, item.Name + "(Additional " + std::to_string(i + 1) + ")"))) {
      all = false;
    }
  }
  return all;
}

void TDSGraph::GraphChanged() { FGraphPin.GraphChanged(); }

void TDSGraph::GraphBuilt() {
  if (OnGraphBuilt) OnGraphBuilt(FOwner);
}

void TDSGraph::Error(const std::string& AMsg, HRESULT AErrorCode) { SLReportError(OnError, FOwner, AMsg, AErrorCode); }

void TDSGraph::Warning(const std::string& AMsg, HRESULT AErrorCode) {
  SLReportWarning(OnWarning, FOwner, AMsg, AErrorCode);
}

// Reports only a failure and returns whether the result succeeded; CheckWarning does the same
// through Warning.
bool TDSGraph::CheckError(const std::string& AMsg, HRESULT AResult) {
  if (FAILED(AResult)) Error(AMsg, AResult);
  return SUCCEEDED(AResult);
}

bool TDSGraph::CheckWarning(const std::string& AMsg, HRESULT AResult) {
  if (FAILED(AResult)) Warning(AMsg, AResult);
  return SUCCEEDED(AResult);
}

void TDSGraph::GraphEvent() {
  std::lock_guard<ISLLock> guard(GetLock());
  // Drains with a zero timeout until GetEvent fails. The loop also ends once FMediaEvent is gone,
  // for example when a handler calls DestroyGraph.
  while (FMediaEvent) {
    long code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    if (FAILED(FMediaEvent->GetEvent(&code, &p1, &p2, 0))) break;
    // The parameters are freed on every way out, also when a handler throws.
    struct TFree {
      TDSGraph& Graph;
      long Code;
      LONG_PTR P1, P2;
      bool Done = false;
      // Now frees at most once, and skips the free when the event interface has already been
      // dropped.
      void Now() {
        if (!Done && Graph.FMediaEvent) Graph.FMediaEvent->FreeEventParams(Code, P1, P2);
        Done = true;
      }
      ~TFree() { Now(); }
    } params{*this, code, p1, p2};
    // For abort and device-lost, the parameters are freed before any handler is called; for other
    // codes, after.
    if (code == EC_ERRORABORT || code == EC_DEVICE_LOST) params.Now();
    // FOnNotify sees every event before the specific handlers run.
    if (FOnNotify) FOnNotify(code, p1, p2);
    if (code == EC_ERRORABORT && OnAborted) OnAborted(FOwner);
    if (code == EC_STARVATION && OnStarvation) OnStarvation(FOwner);
    if (code == EC_DEVICE_LOST && OnDeviceLost) OnDeviceLost(FOwner);
    params.Now();
  }
}

// --- pins and media types -------------------------------------------------------------------

std::shared_ptr<IPin> LPDSGetPinIndex(const std::shared_ptr<IBaseFilter>& AFilter, int AIndex,
                                      PinDirection ADirection) {
  if (!AFilter) return nullptr;
  std::vector<std::shared_ptr<IPin>> pins;
  if (FAILED(AFilter->EnumPins(pins))) return nullptr;
  for (const auto& pin : pins) {
    PinDirection dir;
    if (FAILED(pin->QueryDirection(&dir)) || dir != ADirection) continue;
    // AIndex counts only pins of the wanted direction. For pins [in, out, in], index 1 with input
    // direction gives the third pin; a negative index never matches.
    if (AIndex-- == 0) return pin;
  }
  return nullptr;
}

std::shared_ptr<IPin> LPDSGetPin(const std::shared_ptr<IBaseFilter>& AFilter, PinDirection ADirection) {
  return LPDSGetPinIndex(AFilter, 0, ADirection);
}
std::shared_ptr<IPin> LPDSGetInputPin(const std::shared_ptr<IBaseFilter>& AFilter) {
  return LPDSGetPin(AFilter, PINDIR_INPUT);
}
std::shared_ptr<IPin> LPDSGetOutputPin(const std::shared_ptr<IBaseFilter>& AFilter) {
  return LPDSGetPin(AFilter, PINDIR_OUTPUT);
}

void LPDSFreeMediaType(AM_MEDIA_TYPE& AMediaType) {
  // Only the format block is emptied and its capacity released; the record's other fields keep
  // their values.
  AMediaType.format.clear();
  AMediaType.format.shrink_to_fit();
}
void IFreeMediaType(AM_MEDIA_TYPE& AMediaType) { LPDSFreeMediaType(AMediaType); }
void LPDSDeleteMediaType(std::unique_ptr<AM_MEDIA_TYPE>& AMediaType) {
  if (!AMediaType) return;
  IFreeMediaType(*AMediaType);
  AMediaType.reset();
}

bool LPDSIsFourCC(const GUID& ASubType) {
  const GUID tail = WaveSubFormat(ASubType.Data1);
  // The GUID must equal the wave form rebuilt from its own Data1.
  if (!(ASubType == tail)) return false;
  auto fourcc = [](const char* s) {
    // Packs the four characters with the first one in the low byte, to compare against Data1.
    return std::uint32_t(std::uint8_t(s[0])) | std::uint32_t(std::uint8_t(s[1])) << 8 |
           std::uint32_t(std::uint8_t(s[2])) << 16 | std::uint32_t(std::uint8_t(s[3])) << 24;
  };
  for (const char* video : {"YUY2", "YVYU", "YV12", "IYUV", "UYVY", "YUYV"}) {
    if (ASubType.Data1 == fourcc(video)) return false;
  }
  return true;
}

std::uint32_t LPGetPinFourCC(const std::shared_ptr<IBaseFilter>& AFilter, std::string& AName,
                             std::shared_ptr<IBaseFilter>& ACodecFilter, const std::string& AExcludeName,
                             std::shared_ptr<IPin>& ACodecPin) {
  std::shared_ptr<IBaseFilter> filter = AFilter;
  std::uint32_t found = 0;
  // The depth cap of 32 bounds the walk on any chain.
  for (int depth = 0; filter && depth < 32; ++depth) {
    auto pin = LPDSGetInputPin(filter);
    AM_MEDIA_TYPE mt;
    if (!pin || FAILED(pin->ConnectionMediaType(&mt))) return found;
    std::uint32_t tag = 0;
    bool counts = false;
    if (mt.majortype == MEDIATYPE_Audio && mt.subtype != 0 && LPDSIsFourCC(WaveSubFormat(mt.subtype))) {
      tag = mt.subtype;
      counts = true;
    }
    if (counts) {
      PIN_INFO info;
      FILTER_INFO name;
      // Output names the filter that owns this input pin, cut to 128 characters. It is written
      // even when that name matches AExcludeName.
      if (SUCCEEDED(pin->QueryPinInfo(&info)) && info.pFilter && SUCCEEDED(info.pFilter->QueryFilterInfo(&name))) {
        AName = name.achName.substr(0, 128);
        ACodecFilter = info.pFilter;
        ACodecPin = pin;
        if (AName == AExcludeName) counts = false;
      }
    }
    IFreeMediaType(mt);
    // The first non-PCM, non-excluded tag ends the walk at once. Otherwise the first nonzero tag,
    // PCM or excluded, is kept as the fallback.
    if (counts && tag != WAVE_FORMAT_PCM) return tag;
    if (found == 0) found = tag;
    std::shared_ptr<IPin> upstream;
    PIN_INFO info;
    // Moves to the filter feeding this input pin. The probe ends when no upstream pin can be
    // found.
    if (FAILED(pin->ConnectedTo(upstream)) || FAILED(upstream->QueryPinInfo(&info))) return found;
    filter = info.pFilter;
  }
  return found;
}
