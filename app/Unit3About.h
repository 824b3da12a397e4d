// The about box: the program's name and version, the maker's notice and an OK button. It is
// made once, after the main window and the properties dialog, and shown modally from the help
// menu; its creation tells the main window it is ready.
#pragma once

#include <QDialog>

class QLabel;
class QPushButton;
class TForm1Player;

class TForm3About : public QDialog {
 public:
  // A child window of the main window, which finds it by its name "Form3About".
  explicit TForm3About(TForm1Player* AForm1Player);

  QLabel* Image1 = nullptr;
  QLabel* LabelVersion = nullptr;
  QLabel* Label1 = nullptr;
  QLabel* Label2 = nullptr;
  QPushButton* BtnOK = nullptr;

  virtual void FormCreate();
  virtual void BtnOKClick();

 private:
  TForm1Player* FForm1Player;
};
