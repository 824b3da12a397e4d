// The media graph's interfaces, shaped as the file player calls them. Objects are shared
// (std::shared_ptr); QueryInterface asks an object for another of its interfaces and can be
// refused by failure injection (DSFaults.h) under the interface's name.
//
//   std::shared_ptr<IMediaControl> control;
//   if (SUCCEEDED(QueryInterface(graph, control))) control->Run();
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/dshow/DSFaults.h"
#include "platform/dshow/DSSync.h"
#include "platform/dshow/DSTypes.h"

namespace dshow {

class IUnknown {
 public:
  virtual ~IUnknown() = default;
};

template <class T>
HRESULT QueryInterface(const std::shared_ptr<IUnknown>& AObject, std::shared_ptr<T>& AOut) {
  AOut.reset();
  if (!AObject) return E_POINTER;
  // Appended, not added: GCC 12 warns of a false out-of-bounds copy in operator+ here.
  std::string call = "QueryInterface ";
  call += T::IID;
  if (const HRESULT hr = Faults::Check(call); FAILED(hr)) {
    return hr;
  }
  AOut = std::dynamic_pointer_cast<T>(AObject);
  return AOut ? S_OK : E_NOINTERFACE;
}
template <class T, class U>
HRESULT QueryInterface(const std::shared_ptr<U>& AObject, std::shared_ptr<T>& AOut) {
  return QueryInterface(std::static_pointer_cast<IUnknown>(AObject), AOut);
}

class IReferenceClock : public virtual IUnknown {
 public:
  static constexpr const char* IID = "IReferenceClock";
  virtual HRESULT GetTime(REFERENCE_TIME* pTime) = 0;
  // Sets hEvent once the clock reaches baseTime + streamTime.
  virtual HRESULT AdviseTime(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, HEVENT hEvent,
                             DWORD_PTR* pdwAdviseCookie) = 0;
  // Releases hSemaphore at startTime and every periodTime after it.
  virtual HRESULT AdvisePeriodic(REFERENCE_TIME startTime, REFERENCE_TIME periodTime, HSEMAPHORE hSemaphore,
                                 DWORD_PTR* pdwAdviseCookie) = 0;
  virtual HRESULT Unadvise(DWORD_PTR dwAdviseCookie) = 0;
};

class IMediaSample : public virtual IUnknown {
 public:
  static constexpr const char* IID = "IMediaSample";
  virtual HRESULT GetPointer(std::uint8_t** ppBuffer) = 0;
  virtual long GetActualDataLength() = 0;
  // VFW_E_SAMPLE_TIME_NOT_SET-like failure when the sample carries no times.
  virtual HRESULT GetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) = 0;
};

class IBaseFilter;

struct PIN_INFO {
  std::shared_ptr<IBaseFilter> pFilter;
  PinDirection dir = PINDIR_INPUT;
  std::string achName;
};

class IPin : public virtual IUnknown {
 public:
  static constexpr const char* IID = "IPin";
  virtual HRESULT QueryDirection(PinDirection* pPinDir) = 0;
  // VFW_E_NOT_CONNECTED when the pin is not connected.
  virtual HRESULT ConnectedTo(std::shared_ptr<IPin>& pPin) = 0;
  virtual HRESULT QueryPinInfo(PIN_INFO* pInfo) = 0;
  virtual HRESULT ConnectionMediaType(AM_MEDIA_TYPE* pmt) = 0;
  virtual HRESULT Disconnect() = 0;
};

struct FILTER_INFO {
  std::string achName;
};

class IBaseFilter : public virtual IUnknown {
 public:
  static constexpr const char* IID = "IBaseFilter";
  virtual HRESULT EnumPins(std::vector<std::shared_ptr<IPin>>& APins) = 0;
  virtual HRESULT QueryFilterInfo(FILTER_INFO* pInfo) = 0;
};

class ISampleGrabberCB {
 public:
  static constexpr const char* IID = "ISampleGrabberCB";
  virtual ~ISampleGrabberCB() = default;
  virtual HRESULT SampleCB(double SampleTime, IMediaSample* pSample) = 0;
  virtual HRESULT BufferCB(double SampleTime, std::uint8_t* pBuffer, long BufferLen) = 0;
};

class ISampleGrabber : public virtual IUnknown {
 public:
  static constexpr const char* IID = "ISampleGrabber";
  virtual HRESULT SetOneShot(bool OneShot) = 0;
  virtual HRESULT SetMediaType(const AM_MEDIA_TYPE* pType) = 0;
  virtual HRESULT GetConnectedMediaType(AM_MEDIA_TYPE* pType) = 0;
  virtual HRESULT SetBufferSamples(bool BufferThem) = 0;
  // WhichMethodToCallback 0: SampleCB. The callback is not owned; null removes it, and no
  // call into the old one is made after this returns.
  virtual HRESULT SetCallback(ISampleGrabberCB* pCallback, long WhichMethodToCallback) = 0;
};

class IGraphBuilder : public virtual IUnknown {
 public:
  static constexpr const char* IID = "IGraphBuilder";
  virtual HRESULT AddFilter(const std::shared_ptr<IBaseFilter>& pFilter, const std::string& pName) = 0;
  virtual HRESULT RemoveFilter(const std::shared_ptr<IBaseFilter>& pFilter) = 0;
  virtual HRESULT FindFilterByName(const std::string& pName, std::shared_ptr<IBaseFilter>& ppFilter) = 0;
  virtual HRESULT EnumFilters(std::vector<std::shared_ptr<IBaseFilter>>& AFilters) = 0;
  // Connects the two pins, inserting a decoder when the output is compressed.
  virtual HRESULT Connect(const std::shared_ptr<IPin>& ppinOut, const std::shared_ptr<IPin>& ppinIn) = 0;
  virtual HRESULT Disconnect(const std::shared_ptr<IPin>& ppin) = 0;
  virtual HRESULT AddSourceFilter(const std::string& lpcwstrFileName, const std::string& lpcwstrFilterName,
                                  std::shared_ptr<IBaseFilter>& ppFilter) = 0;
  virtual HRESULT SetDefaultSyncSource() = 0;
};

class IMediaControl : public virtual IUnknown {
 public:
  static constexpr const char* IID = "IMediaControl";
  virtual HRESULT Run() = 0;
  // S_FALSE: the graph is still on its way to paused (a stopped graph prerolls).
  virtual HRESULT Pause() = 0;
  // Synchronous: no grabber callback runs after it returns.
  virtual HRESULT Stop() = 0;
  virtual HRESULT GetState(long msTimeout, FilterState* State) = 0;
};

class IMediaSeeking : public virtual IUnknown {
 public:
  static constexpr const char* IID = "IMediaSeeking";
  virtual HRESULT IsFormatSupported(TimeFormat pFormat) = 0;
  virtual HRESULT GetTimeFormat(TimeFormat* pFormat) = 0;
  virtual HRESULT SetTimeFormat(TimeFormat pFormat) = 0;
  virtual HRESULT GetDuration(std::int64_t* pDuration) = 0;
  virtual HRESULT GetStopPosition(std::int64_t* pStop) = 0;
  virtual HRESULT GetCurrentPosition(std::int64_t* pCurrent) = 0;
  virtual HRESULT ConvertTimeFormat(std::int64_t* pTarget, TimeFormat pTargetFormat, std::int64_t Source,
                                    TimeFormat pSourceFormat) = 0;
  // Synchronous and sample-exact; a null pointer or AM_SEEKING_NoPositioning leaves that one.
  virtual HRESULT SetPositions(std::int64_t* pCurrent, unsigned dwCurrentFlags, std::int64_t* pStop,
                               unsigned dwStopFlags) = 0;
  virtual HRESULT GetPositions(std::int64_t* pCurrent, std::int64_t* pStop) = 0;
  virtual HRESULT SetRate(double dRate) = 0;
  virtual HRESULT GetRate(double* pdRate) = 0;
  virtual HRESULT GetPreroll(std::int64_t* pllPreroll) = 0;
};

class IMediaEventEx : public virtual IUnknown {
 public:
  static constexpr const char* IID = "IMediaEventEx";
  // E_ABORT when no event arrives within msTimeout (0: none pending now).
  virtual HRESULT GetEvent(long* lEventCode, LONG_PTR* lParam1, LONG_PTR* lParam2, long msTimeout) = 0;
  virtual HRESULT FreeEventParams(long lEvCode, LONG_PTR lParam1, LONG_PTR lParam2) = 0;
  // Called on the enqueuing thread after each event is queued (in place of a window message);
  // no call into the old callback is made after this returns.
  virtual HRESULT SetNotifyCallback(std::function<void()> ACallback) = 0;
  virtual HRESULT SetNotifyFlags(long lNoNotifyFlags) = 0;
};

class IMediaFilter : public virtual IUnknown {
 public:
  static constexpr const char* IID = "IMediaFilter";
  virtual HRESULT GetSyncSource(std::shared_ptr<IReferenceClock>& pClock) = 0;
  virtual HRESULT SetSyncSource(std::shared_ptr<IReferenceClock> pClock) = 0;
};

}  // namespace dshow
