/*
 * Process-wide fault and call-count tables behind one mutex. Set arms a named result, Check counts
 * each call and consumes armed results, and Calls reads the counts back.
 */
#include "platform/dshow/DSFaults.h"

#include <map>
#include <mutex>

namespace dshow {
namespace {
struct TFault {
  HRESULT Result;
  int Count;
};
std::mutex GMutex;
std::map<std::string, TFault> GFaults;
std::map<std::string, int> GCalls;
bool GAny = false;  // guarded by GMutex; saves the map look-ups in ordinary runs
// Starts false, so calls go uncounted until the first Set or Clear.
bool GCounting = false;
}  // namespace

void Faults::Set(const std::string& AName, HRESULT AResult, int ACount) {
  std::lock_guard<std::mutex> guard(GMutex);
  GFaults[AName] = TFault{AResult, ACount};
  GAny = true;
  GCounting = true;
}

void Faults::Clear() {
  std::lock_guard<std::mutex> guard(GMutex);
  GFaults.clear();
  GCalls.clear();
  GAny = false;
  GCounting = true;
}

HRESULT Faults::Check(const std::string& AName) {
  std::lock_guard<std::mutex> guard(GMutex);
  if (GCounting) ++GCalls[AName];
  if (!GAny) return S_OK;
  auto it = GFaults.find(AName);
  // A count of 0 means the fault is used up: the entry stays but returns S_OK. A negative count is
  // never decremented, so that fault fails every call.
  if (it == GFaults.end() || it->second.Count == 0) return S_OK;
  if (it->second.Count > 0) --it->second.Count;
  return it->second.Result;
}

int Faults::Calls(const std::string& AName) {
  std::lock_guard<std::mutex> guard(GMutex);
  auto it = GCalls.find(AName);
  return it == GCalls.end() ? 0 : it->second;
}

}  // namespace dshow
