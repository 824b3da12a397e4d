/*
 * Connects Qt widget signals to plain std::function handlers, each run through FormsGuarded so no
 * exception reaches the event loop. Grouped speed buttons toggle. The track bar skips repaints
 * while its handle stays put and offers keys to OnKeyDown first. The list box reports keyboard
 * moves as clicks.
 */
#include "platform/forms/FormsControls.h"

#include <QKeyEvent>
#include <QPaintEvent>
#include <QSignalBlocker>
#include <QStyle>
#include <QStyleOptionSlider>
#include <algorithm>
#include <limits>

#include "platform/forms/FormsAbort.h"

TFSpeedButton::TFSpeedButton(QWidget* AParent) : QToolButton(AParent) {
  setAutoRaise(true);
  setFocusPolicy(Qt::NoFocus);
  connect(this, &QToolButton::clicked, this, [this] {
    if (OnClick) FormsGuarded(OnClick);
  });
}

void TFSpeedButton::SetGroupIndex(int AValue) {
  FGroupIndex = AValue;
  // A group index of 0 or less makes a plain push button that never stays down.
  setCheckable(AValue > 0);
}

void TFSpeedButton::nextCheckState() {
  // A button that may not be raised by the user stays down.
  if (isChecked() && !FAllowAllUp) return;
  QToolButton::nextCheckState();
}

void TFSpeedButton::Click() {
  // Unlike the clicked signal's handler, this call is not guarded: an exception goes to the
  // caller.
  if (OnClick) OnClick();
}

TFTrackBar::TFTrackBar(Qt::Orientation AOrientation, QWidget* AParent) : QSlider(AOrientation, AParent) {
  if (AOrientation == Qt::Vertical) {
    // Position 0 at the top, and Up moves towards it.
    setInvertedAppearance(true);
    setInvertedControls(true);
  }
  setCursor(Qt::PointingHandCursor);
  setSingleStep(1);
  connect(this, &QSlider::valueChanged, this, [this](int) {
    if (OnChange) FormsGuarded(OnChange);
  });
}

void TFTrackBar::SetPositionQuietly(int AValue) {
  // QSignalBlocker mutes every signal of this widget until it goes out of scope, so OnChange stays
  // silent.
  const QSignalBlocker block(this);
  setValue(AValue);
}

void TFTrackBar::SetRangeQuietly(int AMin, int AMax) {
  // If the new range clamps the current value, that change is muted too.
  const QSignalBlocker block(this);
  setRange(AMin, AMax);
}

QRect TFTrackBar::HandleRect() const {
  QStyleOptionSlider option;
  initStyleOption(&option);
  return style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
}

void TFTrackBar::paintEvent(QPaintEvent* AEvent) {
  QSlider::paintEvent(AEvent);
  // Recorded after painting so that sliderChange can compare it with where the handle would now be
  // drawn.
  FPaintedHandle = HandleRect();
}

void TFTrackBar::sliderChange(SliderChange AChange) {
  // A player moves the position with every packet, many times for each pixel of the groove:
  // only a move of the handle is worth a repaint.
  if (AChange == SliderValueChange && !FPaintedHandle.isNull() && HandleRect() == FPaintedHandle) return;
  QSlider::sliderChange(AChange);
}

void TFTrackBar::keyPressEvent(QKeyEvent* AEvent) {
  // Keys that map to 0 never reach OnKeyDown. The handler gets the key by reference and may set it
  // to 0 to swallow it.
  int key = VirtualKey(AEvent->key());
  if (OnKeyDown && key != 0) {
    // Stays true if the handler throws, silent abort included, because FormsGuarded catches the
    // exception before the assignment runs.
    bool aborted = true;
    FormsGuarded([&] {
      OnKeyDown(key, AEvent->modifiers());
      aborted = false;
    });
    // A handler that aborted or cleared the key keeps it from the slider.
    if (aborted || key == 0) {
      AEvent->accept();
      return;
    }
  }
  QSlider::keyPressEvent(AEvent);
}

TFListBox::TFListBox(QWidget* AParent) : QListWidget(AParent) {
  connect(this, &QListWidget::itemClicked, this, [this] {
    if (OnClick) FormsGuarded(OnClick);
  });
}

void TFListBox::keyPressEvent(QKeyEvent* AEvent) {
  // Comparing the row before and after the base handling reports only keys that moved the
  // selection.
  const int before = currentRow();
  QListWidget::keyPressEvent(AEvent);
  if (currentRow() != before && OnClick) FormsGuarded(OnClick);
}

TFTimer::TFTimer(int AInterval, QObject* AParent) : QTimer(AParent) {
  setInterval(AInterval);
  connect(this, &QTimer::timeout, this, [this] {
    if (OnTimer) FormsGuarded(OnTimer);
  });
}

void TFTimer::SetEnabled(bool AValue) {
  // Calling start on a running timer would restart its interval; this check leaves it running
  // undisturbed.
  if (AValue == isActive()) return;
  if (AValue) {
    start();
  } else {
    stop();
  }
}

void TFDataList::Delete(int AIndex) {
  // Out-of-range indexes are ignored, and ItemIndex is not adjusted.
  if (AIndex < 0 || AIndex >= Count()) return;
  Items.erase(Items.begin() + AIndex);
}

int SliderValue(std::int64_t AValue) {
  // Example: 3,000,000,000 becomes 2,147,483,647 rather than a wrapped negative value.
  return static_cast<int>(
      std::clamp<std::int64_t>(AValue, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

int VirtualKey(int AQtKey) {
  // Return and Enter share 13, and both play keys share 179, so handlers cannot tell them apart.
  switch (AQtKey) {
    case Qt::Key_Backspace: return 8;
    case Qt::Key_Return:
    case Qt::Key_Enter: return 13;
    case Qt::Key_Control: return 17;
    case Qt::Key_Pause: return 19;
    case Qt::Key_Escape: return 27;
    case Qt::Key_Left: return 37;
    case Qt::Key_Up: return 38;
    case Qt::Key_Right: return 39;
    case Qt::Key_Down: return 40;
    case Qt::Key_MediaNext: return 176;
    case Qt::Key_MediaPrevious: return 177;
    case Qt::Key_MediaPlay:
    case Qt::Key_MediaTogglePlayPause: return 179;
    default: return 0;
  }
}
