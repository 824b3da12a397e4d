// The main program: the application object, the main window, the message loop.
#include <QApplication>

extern "C" {
#include <libavutil/avutil.h>
}

#include "app/AppQueues.h"
#include "app/Unit1Player.h"
#include "platform/shell/ShellServices.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("VelmorMini");
  QApplication::setStyle("Fusion");
  // The media layer stands for DirectX: present when its library is, with its version.
  SetShellDirectXVersionSource([] { return std::string(av_version_info()); });
  TAppQueues queues;
  TForm1Player Form1Player;
  Form1Player.show();
  return QApplication::exec();
}
