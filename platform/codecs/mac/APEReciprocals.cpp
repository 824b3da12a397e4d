/*
 * Builds, once and on first use, the table of 64-bit reciprocals that APEReciprocals::Divide
 * multiplies by.
 */
#include "platform/codecs/mac/APEReciprocals.h"

namespace velmor::mac {

APEReciprocals::APEReciprocals() {
  m_[0] = 0;
  for (uint32_t d = 1; d <= kLimit; ++d) m_[d] = UINT64_MAX / d;
}

const APEReciprocals& APEReciprocals::Get() {
  static const APEReciprocals table;
  return table;
}

}  // namespace velmor::mac
