// The segmented level gauge: blocks and gaps along the bar, the colour bands, the lit blocks,
// what it paints, and values that reach its pin from another thread.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <thread>

#include "platform/forms/TILProgressBar.h"

namespace {

TEST(TILProgressBar, BlocksBandsAndLitBlocks) {
  struct {
    double Gap;
    int Blocks;
    int Value;  // of 100
    int Lit;
    std::vector<TColor> Colors;  // from the bottom
  } cases[] = {
      {0.02,
       12,
       50,
       7,
       {clLime, clLime, clLime, clLime, clLime, clLime, clYellow, clYellow, clYellow, clRed, clRed, clRed}},
      {0.04, 10, 50, 5, {clLime, clLime, clLime, clLime, clLime, clYellow, clYellow, clYellow, clRed, clRed}},
      {0.02, 12, 0, 0, {}},
      {0.02, 12, 100, 12, {}},
      {0.04, 10, 101, 10, {}},
      {0.04, 10, 1, 1, {}},
  };
  for (const auto& c : cases) {
    TILProgressBar gauge;
    gauge.SetBlocks(0.06, c.Gap);
    gauge.SetMax(100);
    gauge.SetValue(c.Value);
    EXPECT_EQ(gauge.BlockCount(), c.Blocks) << c.Gap;
    EXPECT_EQ(gauge.LitBlocks(), c.Lit) << c.Gap << " " << c.Value;
    for (std::size_t i = 0; i < c.Colors.size(); ++i)
      EXPECT_EQ(gauge.BlockColor(static_cast<int>(i)), c.Colors[i]) << i;
  }
}

TEST(TILProgressBar, PaintsLitBlocksInTheirBandAndTheRestDark) {
  TILProgressBar gauge;
  gauge.resize(12, 100);
  gauge.SetMax(32767);
  gauge.SetValue(32767 / 2);
  const QImage image = gauge.grab().toImage();
  // The bottom block is lit lime, the top one is a dark red.
  const QColor bottom = image.pixelColor(6, 97);
  EXPECT_EQ(bottom, ColorToQColor(clLime));
  const QColor top = image.pixelColor(6, 9);
  EXPECT_LT(top.red(), 100);
  EXPECT_GT(top.red(), top.green());
  // Between blocks the background shows.
  EXPECT_EQ(image.pixelColor(6, 100 - 7), ColorToQColor(gauge.GetBackColor()));
}

TEST(TILProgressBar, ValuesOnItsPinFromAnotherThreadApplyOnTheUIThread) {
  TILProgressBar gauge;
  TOWRealValueWithRangeSourcePin meter(nullptr);
  ASSERT_TRUE(meter.Connect(gauge.GetInputPin()));
  std::thread([&] { meter.Submit(1234.6, 0, 32767.4); }).join();
  EXPECT_EQ(gauge.GetValue(), 0);
  QCoreApplication::processEvents();
  EXPECT_EQ(gauge.GetMax(), 32767);
  EXPECT_EQ(gauge.GetValue(), 1235);
}

}  // namespace
