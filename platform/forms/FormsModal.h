// Modal windows of our own (a properties dialog, an about box).
//
// ShowModal runs Qt's nested loop until the window closes, so timers and queued events keep
// being delivered meanwhile, and returns its result. Tests install a runner of their own that
// shows the window, acts on it as a user would and returns without a nested loop.
#pragma once

#include <functional>

class QDialog;

using TFModalRunner = std::function<int(QDialog& ADialog)>;

int ShowModal(QDialog& ADialog);
// The previous runner back; an empty one restores Qt's own.
TFModalRunner SetModalRunner(TFModalRunner ARunner);
