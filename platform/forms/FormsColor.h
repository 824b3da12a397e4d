// Colours as the stored settings give them: a TColor is 0x00BBGGRR.
#pragma once

#include <QColor>
#include <cstdint>

using TColor = std::int32_t;

constexpr TColor clBlack = 0x000000;
constexpr TColor clMaroon = 0x000080;
constexpr TColor clGreen = 0x008000;
constexpr TColor clNavy = 0x800000;
constexpr TColor clRed = 0x0000FF;
constexpr TColor clLime = 0x00FF00;
constexpr TColor clYellow = 0x00FFFF;
constexpr TColor clWhite = 0xFFFFFF;
constexpr TColor clBtnFace = 0xF0F0F0;

// Red comes from the low byte, green from the next and blue from the third; the top byte is
// ignored. Example: clNavy 0x800000 gives red 0, green 0, blue 128.
inline QColor ColorToQColor(TColor AColor) {
  const auto c = static_cast<std::uint32_t>(AColor);
  return QColor(static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF), static_cast<int>((c >> 16) & 0xFF));
}

// Packs the channels back in the same order and drops alpha. Example: QColor(255, 128, 0) gives
// 0x0080FF.
inline TColor QColorToColor(const QColor& AColor) {
  return static_cast<TColor>(static_cast<std::uint32_t>(AColor.red()) |
                             static_cast<std::uint32_t>(AColor.green()) << 8 |
                             static_cast<std::uint32_t>(AColor.blue()) << 16);
}
