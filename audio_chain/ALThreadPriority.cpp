#include "audio_chain/ALThreadPriority.h"

#include <pthread.h>
#include <sched.h>

bool ALRaiseCurrentThreadPriority(TSLThreadPriority APriority) {
  thread_local bool applied = false;
  thread_local bool realTime = false;
  if (applied || APriority != tpTimeCritical) {
    return realTime;
  }
  applied = true;
  const int low = sched_get_priority_min(SCHED_FIFO);
  const int high = sched_get_priority_max(SCHED_FIFO);
  if (low < 0 || high < low) {
    return false;
  }
  sched_param param{};
  // Above ordinary real-time work, below the system's own highest levels.
  param.sched_priority = low + (high - low) * 3 / 4;
  realTime = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
  return realTime;
}
