// The segmented level gauge: a vertical (or horizontal) bar of blocks lit from the bottom up
// to Value of Max. Block size and gap are fractions of the bar's length; the colour bands are
// relative lengths from the bottom (lime 3, yellow 1.5, red 1.5: half lime, a quarter each of
// yellow and red). Its input pin takes a meter's values from any thread; they are applied on
// the UI thread as Max := Round(max), Value := Round(value).
#pragma once

#include <QWidget>
#include <vector>

#include "platform/forms/FormsColor.h"
#include "platform/pack/OWValuePins.h"

struct TILColorBand {
  TColor Color;
  double Length;
};

class TILProgressBar final : public QWidget {
 public:
  explicit TILProgressBar(QWidget* AParent = nullptr);

  int GetMin() const { return FMin; }
  void SetMin(int AValue);
  int GetMax() const { return FMax; }
  void SetMax(int AValue);
  int GetValue() const { return FValue; }
  void SetValue(int AValue);
  bool GetVertical() const { return FVertical; }
  void SetVertical(bool AValue);
  double GetBlockSize() const { return FBlockSize; }
  double GetBlockGap() const { return FBlockGap; }
  void SetBlocks(double ASize, double AGap);
  const std::vector<TILColorBand>& GetBands() const { return FBands; }
  void SetBands(std::vector<TILColorBand> ABands);
  TColor GetBackColor() const { return FBackColor; }
  void SetBackColor(TColor AValue);

  // How many blocks fit the bar, and how many the value lights.
  int BlockCount() const;
  int LitBlocks() const;
  // The band colour of block i (0 at the bottom).
  TColor BlockColor(int AIndex) const;

  TOWRealValueSinkPin& GetInputPin() { return FInputPin; }

 protected:
  void paintEvent(QPaintEvent* AEvent) override;

 private:
  int FMin = 0;
  int FMax = 100;
  int FValue = 0;
  bool FVertical = true;
  double FBlockSize = 0.06;
  double FBlockGap = 0.02;
  std::vector<TILColorBand> FBands{{clLime, 3}, {clYellow, 1.5}, {clRed, 1.5}};
  TColor FBackColor = 0x202020;
  TOWRealValueSinkPin FInputPin;
};
