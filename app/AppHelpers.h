// Small conversions the window's handlers share.
#pragma once

#include <QString>
#include <algorithm>
#include <cmath>

#include "platform/forms/FormsColor.h"
#include "platform/ipp/ippRounding.h"

inline QString Css(TColor AColor) { return ColorToQColor(AColor).name(); }

// Round as the handlers do: to the nearest integer, ties to even, within an int.
inline int RoundToInt(double AValue) {
  if (!std::isfinite(AValue)) return 0;
  return static_cast<int>(std::clamp(ipp_detail::RoundHalfEven(AValue), -2147483648.0, 2147483647.0));
}
