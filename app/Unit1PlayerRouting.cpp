// Playback routing and track change.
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

void TForm1Player::LBoxFilesClick() {}

void TForm1Player::LBoxFilesDblClick() {}

void TForm1Player::WaveOutPConvDone(TAuOutput*) {}

void TForm1Player::WaveOutPConvProgress(TAuOutput*) {}
