// The main window and the whole application's state.
#pragma once

#include <QMainWindow>

class TForm1Player : public QMainWindow {
 public:
  explicit TForm1Player(QWidget* AParent = nullptr);
  ~TForm1Player() override;
};
