// The few control behaviours the window relies on beyond plain Qt widgets.
//
// TFSpeedButton: a flat button with a Down state. One with a group index toggles its own Down
// state when the user clicks it, before its click handler runs (and stays down when all-up is
// not allowed); Click() from code only runs the handler.
// TFTrackBar: a slider whose position 0 is at the top when vertical. OnChange follows every
// change of the position, by the user or by SetPosition (none when the value stays the same);
// SetPositionQuietly and SetRangeQuietly move it without OnChange. OnKeyDown sees each key
// before the slider's own handling, which follows unless the handler clears the key.
// TFListBox: a list whose OnClick follows a click on an entry and every key that moves the
// current entry (arrows, Home, End, pages, a typed name), as a selection by the user; a row
// set from code raises nothing.
// TFTimer: an interval timer with a Tag; its handler runs guarded.
// TFDataList: a list of lines kept as plain data (the hidden lists of the window).
#pragma once

#include <QListWidget>
#include <QRect>
#include <QSlider>
#include <QTimer>
#include <QToolButton>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

using TFNotify = std::function<void()>;

class TFSpeedButton final : public QToolButton {
 public:
  explicit TFSpeedButton(QWidget* AParent = nullptr);

  int GetGroupIndex() const { return FGroupIndex; }
  void SetGroupIndex(int AValue);
  bool GetAllowAllUp() const { return FAllowAllUp; }
  void SetAllowAllUp(bool AValue) { FAllowAllUp = AValue; }
  bool GetDown() const { return isChecked(); }
  void SetDown(bool AValue) { setChecked(AValue); }
  // Runs the handler as a click from code does: the Down state stays as it is.
  void Click();

  TFNotify OnClick;

 protected:
  void nextCheckState() override;

 private:
  int FGroupIndex = 0;
  bool FAllowAllUp = false;
};

class TFTrackBar final : public QSlider {
 public:
  using TKeyEvent = std::function<void(int& AKey, Qt::KeyboardModifiers AShift)>;

  explicit TFTrackBar(Qt::Orientation AOrientation, QWidget* AParent = nullptr);

  int GetPosition() const { return value(); }
  void SetPosition(int AValue) { setValue(AValue); }
  void SetPositionQuietly(int AValue);
  int GetMin() const { return minimum(); }
  int GetMax() const { return maximum(); }
  void SetMin(int AValue) { setMinimum(AValue); }
  void SetMax(int AValue) { setMaximum(AValue); }
  void SetRangeQuietly(int AMin, int AMax);
  std::string GetHint() const { return toolTip().toStdString(); }
  void SetHint(const std::string& AValue) { setToolTip(QString::fromStdString(AValue)); }

  TFNotify OnChange;
  TKeyEvent OnKeyDown;

 protected:
  void keyPressEvent(QKeyEvent* AEvent) override;
  void paintEvent(QPaintEvent* AEvent) override;
  void sliderChange(SliderChange AChange) override;

 private:
  QRect HandleRect() const;

  // Where the handle stood at the last paint: a position report that leaves it there
  // changes nothing on the screen.
  QRect FPaintedHandle;
};

class TFListBox final : public QListWidget {
 public:
  explicit TFListBox(QWidget* AParent = nullptr);

  TFNotify OnClick;

 protected:
  void keyPressEvent(QKeyEvent* AEvent) override;
};

class TFTimer final : public QTimer {
 public:
  explicit TFTimer(int AInterval, QObject* AParent = nullptr);
  bool GetEnabled() const { return isActive(); }
  void SetEnabled(bool AValue);
  int Tag = 0;
  TFNotify OnTimer;
};

struct TFDataList {
  std::vector<std::string> Items;
  int ItemIndex = -1;

  int Count() const { return static_cast<int>(Items.size()); }
  void Add(std::string ALine) { Items.push_back(std::move(ALine)); }
  void Clear() {
    Items.clear();
    ItemIndex = -1;
  }
  void Delete(int AIndex);
  const std::string& operator[](int AIndex) const { return Items.at(static_cast<std::size_t>(AIndex)); }
};

// The key codes the handlers compare with (8 Backspace, 13 Enter, 17 Ctrl, 19 Pause, 27 Esc,
// 37 Left, 38 Up, 39 Right, 40 Down, 176/177 media next/previous, 179 media play/pause); 0 for
// any other key.
int VirtualKey(int AQtKey);

// Sample positions on a 32-bit slider: clamped to its range instead of wrapping.
int SliderValue(std::int64_t AValue);
