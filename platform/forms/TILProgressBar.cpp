/*
 * Implements the segmented gauge widget. Each setter stores its field and schedules a repaint.
 * paintEvent derives everything it draws from those fields: the block count, the lit count and
 * each block's band colour. The input pin's callback runs on the sender's thread and posts the new
 * max and value to the widget's thread as a queued call, so the fields change on that thread.
 */
#include "platform/forms/TILProgressBar.h"

#include <QMetaObject>
#include <QPainter>
#include <algorithm>
#include <cmath>

namespace {
// Non-finite input (NaN, infinities) gives 0. Other values round with the current rounding mode
// and are clamped to the int range before the cast, so 1e12 becomes 2147483647.
int RoundToInt(double AValue) {
  if (!std::isfinite(AValue)) return 0;
  return static_cast<int>(std::clamp(std::nearbyint(AValue), -2147483648.0, 2147483647.0));
}
}  // namespace

TILProgressBar::TILProgressBar(QWidget* AParent)
    : QWidget(AParent), FInputPin(nullptr, [this](double AValue, double, double AMax) {
        // On the sender's thread: applied on the UI thread; Qt drops the call if the gauge
        // is gone by then.
        QMetaObject::invokeMethod(
            this,
            [this, AValue, AMax] {
              // Both setters only store and schedule a repaint, so the gauge paints once with both
              // new values.
              SetMax(RoundToInt(AMax));
              SetValue(RoundToInt(AValue));
            },
            Qt::QueuedConnection);
      }) {
  // paintEvent fills the whole rect with the back colour first, so Qt need not erase the
  // background.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void TILProgressBar::SetMin(int AValue) {
  // An unchanged value skips the repaint. Min is not checked against Max; LitBlocks lights nothing
  // when Max <= Min.
  if (FMin == AValue) return;
  FMin = AValue;
  update();
}

void TILProgressBar::SetMax(int AValue) {
  if (FMax == AValue) return;
  FMax = AValue;
  update();
}

void TILProgressBar::SetValue(int AValue) {
  if (FValue == AValue) return;
  FValue = AValue;
  update();
}

void TILProgressBar::SetVertical(bool AValue) {
  FVertical = AValue;
  update();
}

// Neither value is checked; a size <= 0 makes BlockCount return 0.
void TILProgressBar::SetBlocks(double ASize, double AGap) {
  FBlockSize = ASize;
  FBlockGap = AGap;
  update();
}

void TILProgressBar::SetBands(std::vector<TILColorBand> ABands) {
  FBands = std::move(ABands);
  update();
}

void TILProgressBar::SetBackColor(TColor AValue) {
  FBackColor = AValue;
  update();
}

int TILProgressBar::BlockCount() const {
  if (FBlockSize <= 0) return 0;
  // n blocks and n - 1 gaps within the length 1 (a little slack for rounding).
  return std::max(0, static_cast<int>(std::floor((1.0 + FBlockGap + 1e-9) / (FBlockSize + FBlockGap))));
}

int TILProgressBar::LitBlocks() const {
  const int count = BlockCount();
  // The level is capped at 1, so a Value above Max lights every block.
  if (FMax <= FMin || FValue <= FMin) return 0;
  const double level = std::min(1.0, static_cast<double>(FValue - FMin) / (FMax - FMin));
  // A block lights once the level reaches into it.
  int lit = 0;
  // Block i starts at i * (size + gap), so lit counts the blocks starting below the level. Value
  // 50 of 0..100 gives level 0.5, and the starts 0 … 0.48 light 7 blocks.
  for (int i = 0; i < count; ++i)
    if (level > i * (FBlockSize + FBlockGap)) lit = i + 1;
  return lit;
}

TColor TILProgressBar::BlockColor(int AIndex) const {
  // The block's middle is mapped from bar fractions into band units. With the default bands (total
  // 6), blocks 0–5 are lime, 6–8 yellow and 9–11 red; block 11's middle is 0.91 * 6 = 5.46.
  double total = 0;
  for (const auto& b : FBands) total += b.Length;
  if (FBands.empty() || total <= 0) return clLime;
  // The band that holds the block's middle.
  const double middle = (AIndex * (FBlockSize + FBlockGap) + FBlockSize / 2) * total;
  double end = 0;
  for (const auto& b : FBands) {
    end += b.Length;
    if (middle < end) return b.Color;
  }
  // Reached when the middle lies at or past the band total.
  return FBands.back().Color;
}

// Block positions along the bar are fractions times the length in pixels. Across the bar, each
// block is inset by 12% of the thickness, at least 1 pixel. Unlit blocks use the band colour
// darkened by factor 420. Vertically, y is flipped so that block 0 sits at the bottom.
void TILProgressBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), ColorToQColor(FBackColor));
  const int count = BlockCount();
  const int lit = LitBlocks();
  const double length = FVertical ? height() : width();
  const double across = FVertical ? width() : height();
  const double inset = std::max(1.0, across * 0.12);
  for (int i = 0; i < count; ++i) {
    const double from = i * (FBlockSize + FBlockGap) * length;
    const double size = FBlockSize * length;
    QColor color = ColorToQColor(BlockColor(i));
    if (i >= lit) color = color.darker(420);
    const QRectF block = FVertical ? QRectF(inset, length - from - size, across - 2 * inset, size)
                                   : QRectF(from, inset, size, across - 2 * inset);
    painter.fillRect(block, color);
  }
}
