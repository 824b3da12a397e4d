// Saves a picture of the main window: velmor_window_shot OUT.png [FILE.wav]
// With a WAV file the file player plays it, so the meters show its level in the picture.
#include <QApplication>
#include <QGuiApplication>
#include <QListWidget>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <cstdio>
#include <filesystem>

#include "app/AppQueues.h"
#include "app/Unit1Player.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: velmor_window_shot OUT.png [FILE.wav]\n");
    return 2;
  }
  QApplication app(argc, argv);
  QApplication::setApplicationName("VelmorMini");
  QApplication::setStyle("Fusion");
  TAppQueues queues;
  TForm1Player form;
  form.move(20, 20);
  form.show();
  if (argc > 2) {
    form.LBoxFiles->addItem(QString::fromStdString(std::filesystem::path(argv[2]).filename().string()));
    form.LBoxFiles->setCurrentRow(0);
    form.ALDSAudioPlayer.SetFileName(argv[2]);
    if (form.ALDSAudioPlayer.Open()) {
      form.ALDSAudioPlayer.SetDSCurrentTime(0);
      form.ALDSAudioPlayer.Start();
      form.SpBtnPlay->SetDown(true);
      form.SpBtnStop->SetDown(false);
    }
  }
  int result = 1;
  QTimer::singleShot(1500, [&] {
    const QRect frame = form.frameGeometry();
    const QPixmap shot =
        QGuiApplication::primaryScreen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
    result = shot.save(argv[1]) ? 0 : 1;
    QApplication::exit(result);
  });
  QApplication::exec();
  form.ALDSAudioPlayer.Close();
  return result;
}
