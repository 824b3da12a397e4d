// Failure injection: any call of the media graph can be made to fail in a test.
//
//   dshow::Faults::Set("IMediaControl::Run", dshow::E_FAIL);     // every call fails
//   dshow::Faults::Set("IGraphBuilder::Connect", E_FAIL, 3);     // the next 3 calls fail
//   dshow::Faults::Clear();
//
// Names are "<interface>::<method>", "QueryInterface <interface>" and "Create <class>".
#pragma once

#include <string>

#include "platform/dshow/DSTypes.h"

namespace dshow {

class Faults {
 public:
  // ACount < 0: until cleared.
  static void Set(const std::string& AName, HRESULT AResult, int ACount = -1);
  static void Clear();
  // The injected failure for this call (and one use of it), or S_OK.
  static HRESULT Check(const std::string& AName);
  // Calls made to AName since the last Clear (injected or not).
  static int Calls(const std::string& AName);
};

}  // namespace dshow
