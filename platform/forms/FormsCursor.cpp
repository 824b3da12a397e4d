/*
 * Tracks one global cursor state and pushes or pops Qt's override cursor only when that state
 * changes, so overrides never stack.
 */
#include "platform/forms/FormsCursor.h"

#include <QApplication>
#include <QCursor>

namespace {
TFCursor GCursor = crDefault;
}

void SetScreenCursor(TFCursor ACursor) {
  if (ACursor == GCursor) return;
  GCursor = ACursor;
  if (ACursor == crHourGlass) {
    QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
  } else {
    QApplication::restoreOverrideCursor();
  }
}

TFCursor ScreenCursor() { return GCursor; }
