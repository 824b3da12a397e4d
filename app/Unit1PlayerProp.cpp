// Audio properties and their deferred application.
#include "app/Unit1Player.h"

#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <algorithm>
#include <filesystem>
#include <string>

#include "app/AppHelpers.h"
#include "app/MidiLibrary.h"
#include "platform/forms/FormsAbort.h"
#include "platform/forms/FormsDialogs.h"
#include "platform/forms/FormsTicks.h"
#include "platform/shell/ShellFolders.h"
#include "platform/shell/ShellServices.h"

namespace fs = std::filesystem;

void TForm1Player::SpBtnPropClick() {}

void TForm1Player::TimerPropTimer() { TimerProp->SetEnabled(false); }

void TForm1Player::CBoxPlayChange() {}

void TForm1Player::CBoxRecChange() {}

void TForm1Player::CBoxMPlayDevChange() {}

void TForm1Player::CBoxSRateChange() {}

void TForm1Player::CBoxBitsChange() {}

void TForm1Player::CBoxBufferChange() {}
