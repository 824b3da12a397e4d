// The main program: the application object, the main window, the message loop.
#include <QApplication>
#include <cstdio>
#include <string>

extern "C" {
#include <libavutil/avutil.h>
}

#include "app/AppQueues.h"
#include "app/Unit1Player.h"
#include "app/Unit2Prop.h"
#include "app/Unit3About.h"
#include "platform/forms/FormsDialogs.h"
#include "platform/midi/MelodexBinding.h"
#include "platform/shell/ShellServices.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("VelmorMini");
  QApplication::setStyle("Fusion");
  // The media layer stands for DirectX: present when its library is, with its version.
  SetShellDirectXVersionSource([] { return std::string(av_version_info()); });
  // The MIDI library is part of the program: without it the program does not start.
  std::string error;
  if (!Melodex207::Bind(error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    ShowMessage(error);
    return 1;
  }
  TAppQueues queues;
  // The main window is shown as it is made, before the dialogs exist.
  TForm1Player Form1Player;
  Form1Player.show();
  TForm2Prop propertiesDialog(Form1Player, &Form1Player);
  TForm3About Form3About(&Form1Player);
  return QApplication::exec();
}
