/*
 * Builds the about box in code: a painted 32×32 picture beside three text lines, above a centred
 * OK button. Layouts with a fixed-size constraint size the dialog to its contents. The constructor
 * ends by marking the main window's Form3Ready when a main window was given; OK only accepts.
 */
#include "app/Unit3About.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/Unit1Player.h"
#include "platform/forms/FormsAbort.h"
#include "platform/forms/FormsColor.h"

namespace {

// A note on a disc, the program's picture.
QPixmap Picture() {
  QPixmap picture(32, 32);
  // The pixmap is filled transparent first so that only the painted shapes show. The yellow head,
  // stem and flag are then drawn over the navy disc.
  picture.fill(Qt::transparent);
  QPainter p(&picture);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(ColorToQColor(clNavy));
  p.drawEllipse(1, 1, 30, 30);
  p.setBrush(ColorToQColor(clYellow));
  p.drawEllipse(9, 19, 8, 6);
  p.drawRect(15, 7, 2, 15);
  p.drawRect(15, 7, 8, 3);
  return picture;
}

}  // namespace

// With a null main window the dialog has no parent, and FormCreate sets no flag.
TForm3About::TForm3About(TForm1Player* AForm1Player)
    : QDialog(AForm1Player, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint), FForm1Player(AForm1Player) {
  setObjectName("Form3About");
  setWindowTitle("About");
  setModal(true);
  Image1 = new QLabel(this);
  Image1->setObjectName("Image1");
  Image1->setPixmap(Picture());
  Image1->setFixedSize(32, 32);
  LabelVersion = new QLabel("VelmorMini  version 4.2.6", this);
  LabelVersion->setObjectName("LabelVersion");
  QFont bold = LabelVersion->font();
  bold.setBold(true);
  LabelVersion->setFont(bold);
  Label1 = new QLabel("Copyright (C) the VelmorMini authors. All rights reserved.", this);
  Label1->setObjectName("Label1");
  Label2 = new QLabel("This program is provided as is, without warranty of any kind.", this);
  Label2->setObjectName("Label2");
  BtnOK = new QPushButton("OK", this);
  BtnOK->setObjectName("BtnOK");
  BtnOK->setDefault(true);
  connect(BtnOK, &QPushButton::clicked, this, [this] { FormsGuarded([this] { BtnOKClick(); }); });

  auto* top = new QHBoxLayout;
  top->addWidget(Image1, 0, Qt::AlignTop);
  auto* texts = new QVBoxLayout;
  texts->addWidget(LabelVersion);
  texts->addWidget(Label1);
  texts->addWidget(Label2);
  top->addLayout(texts);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(BtnOK, 0, Qt::AlignHCenter);
  // SetFixedSize pins the dialog at the layout's size hint, so the user cannot resize it and its
  // width follows the longest text line.
  layout->setSizeConstraint(QLayout::SetFixedSize);
  FormCreate();
}

void TForm3About::FormCreate() {
  if (FForm1Player) FForm1Player->Form3Ready = true;
}

void TForm3About::BtnOKClick() { accept(); }
