// The busy cursor of long operations: set, and restored to the default when done.
#pragma once

enum TFCursor { crDefault, crHourGlass };

void SetScreenCursor(TFCursor ACursor);
TFCursor ScreenCursor();
