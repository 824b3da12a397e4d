#include "app/Unit1Player.h"

TForm1Player::TForm1Player(QWidget* AParent) : QMainWindow(AParent) {
  setWindowTitle("VelmorMini");
  setFixedSize(654, 327);
}

TForm1Player::~TForm1Player() = default;
