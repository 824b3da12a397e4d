#pragma once
// The helper's own bound on memory: every allocation is counted, and the process ends with
// kExitOverBudget at the one that would take what it holds past the limit. It ends rather than
// failing the allocation, so that no open succeeds here in a way it would not in the program.

#include <cstdint>

namespace velmor::ffio::probe {

// From now on the helper may hold ABytes more than it holds now.
void LimitMemory(uint64_t ABytes);

}  // namespace velmor::ffio::probe
