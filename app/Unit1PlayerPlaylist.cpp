// Playlist entries and ".slist" files.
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

void TForm1Player::SpBtnOpenClick() {}

void TForm1Player::MenuOpenAudioFileClick() {}

void TForm1Player::MenuOpenPlayListClick() {}

void TForm1Player::SpBtnSaveListClick() {}

void TForm1Player::MenuSavePlayListAsClick() {}

void TForm1Player::SpBtnCloseFileClick() {}

void TForm1Player::SpBtnCloseAllClick() {}

void TForm1Player::LoadStrtFile() {}

void TForm1Player::SaveChanges() {}
