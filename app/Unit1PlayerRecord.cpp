// Recording.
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

void TForm1Player::SpBtnRecClick() {}

void TForm1Player::MenuCloseRecClick() {}

void TForm1Player::CBoxFormatChange() {}

void TForm1Player::SaveRecDlgClose() {}

void TForm1Player::TTAOutRecDone(TAuOutput*) {}

void TForm1Player::FLACOutRecDone(TAuOutput*) {}

void TForm1Player::MACOutRecDone(TAuOutput*) {}

void TForm1Player::MPCOutRecDone(TAuOutput*) {}

void TForm1Player::WVOutRecDone(TAuOutput*) {}

void TForm1Player::WMAOutRecDone(TAuOutput*) {}

void TForm1Player::TTAOutRecProgress(TAuOutput*) {}

void TForm1Player::FLACOutRecProgress(TAuOutput*) {}

void TForm1Player::MACOutRecProgress(TAuOutput*) {}

void TForm1Player::MPCOutRecProgress(TAuOutput*) {}

void TForm1Player::WVOutRecProgress(TAuOutput*) {}

void TForm1Player::WMAOutRecProgress(TAuOutput*) {}
