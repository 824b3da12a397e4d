/*
 * Only a time-critical request is applied, once per thread; other calls just report the result.
 */
#include "audio_chain/ALThreadPriority.h"

bool ALRaiseCurrentThreadPriority(TSLThreadPriority APriority) {
  thread_local bool applied = false;
  thread_local bool realTime = false;
  if (applied || APriority != tpTimeCritical) {
    return realTime;
  }
  applied = true;
  realTime = SLApplyThreadPriority(APriority);
  return realTime;
}
