/*
 * Paints the speed buttons' icons with QPainter. AppGlyph makes a 32 x 32 transparent pixmap and
 * scales the painter by two, so Draw can lay out each glyph in 16 x 16 coordinates. It then gives
 * the pixmap a device pixel ratio of 2, so the icon shows at 16 x 16 logical pixels with doubled
 * detail. Draw builds each glyph from rectangles, ellipses, arcs, paths and the Triangle helper.
 * It fills with kInk unless a case sets its own brush or pen.
 */
#include "app/AppGlyphs.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPolygonF>

namespace {

const QColor kInk(0x30, 0x30, 0x60);
const QColor kAccent(0x20, 0x70, 0x20);

// Fills a triangle inside the box at (x, y), w wide and h high. Its tip is at the middle of the
// right edge when ARight, otherwise at the middle of the left edge. For example, (4, 3, 5, 10,
// false) gives the points (9, 3), (4, 8) and (9, 13).
void Triangle(QPainter& p, qreal x, qreal y, qreal w, qreal h, bool ARight) {
  QPolygonF t;
  if (ARight) {
    t << QPointF(x, y) << QPointF(x + w, y + h / 2) << QPointF(x, y + h);
  } else {
    t << QPointF(x + w, y) << QPointF(x, y + h / 2) << QPointF(x + w, y + h);
  }
  p.drawPolygon(t);
}

void Draw(QPainter& p, TAppGlyph AGlyph) {
  // Shapes are filled with no outline unless a case sets a pen, and every case starts from the
  // same ink brush.
  p.setPen(Qt::NoPen);
  p.setBrush(kInk);
  switch (AGlyph) {
    case gPrevious:
      p.drawRect(QRectF(2, 3, 2, 10));
      Triangle(p, 4, 3, 5, 10, false);
      Triangle(p, 9, 3, 5, 10, false);
      break;
    case gPlay:
      p.setBrush(kAccent);
      Triangle(p, 4, 2, 9, 12, true);
      break;
    case gNext:
      Triangle(p, 2, 3, 5, 10, true);
      Triangle(p, 7, 3, 5, 10, true);
      p.drawRect(QRectF(12, 3, 2, 10));
      break;
    case gPause:
      p.drawRect(QRectF(4, 3, 3, 10));
      p.drawRect(QRectF(9, 3, 3, 10));
      break;
    case gStop: p.drawRect(QRectF(3.5, 3.5, 9, 9)); break;
    case gRecord:
      p.setBrush(QColor(0xD0, 0x10, 0x10));
      p.drawEllipse(QRectF(3, 3, 10, 10));
      break;
    case gOpen: {
      p.setBrush(QColor(0xE0, 0xB0, 0x40));
      p.drawRect(QRectF(1.5, 5, 13, 8));
      p.drawRect(QRectF(1.5, 3.5, 5, 2));
      p.setBrush(kInk);
      Triangle(p, 6, 6.5, 4, 5, true);
      break;
    }
    case gSaveList:
    case gSaveText:
      p.drawRect(QRectF(2, 2, 12, 12));
      p.setBrush(Qt::white);
      p.drawRect(QRectF(4.5, 3, 7, 4.5));
      p.drawRect(QRectF(5, 10, 6, 4));
      break;
    case gCloseFile:
    case gCloseAll: {
      QPen pen(QColor(0xA0, 0x20, 0x20), 2.2, Qt::SolidLine, Qt::RoundCap);
      p.setPen(pen);
      // The close-all cross is shifted 1.5 to the left and gets a third stroke on its right, from
      // (10.5, 4) to (15, 10); the single close cross keeps o = 0.
      const qreal o = AGlyph == gCloseAll ? 1.5 : 0;
      p.drawLine(QPointF(4 - o, 4), QPointF(12 - o, 12));
      p.drawLine(QPointF(12 - o, 4), QPointF(4 - o, 12));
      if (AGlyph == gCloseAll) {
        p.drawLine(QPointF(9 + o, 4), QPointF(15, 10));
      }
      break;
    }
    case gRandom: {
      QPen pen(kInk, 1.6);
      p.setPen(pen);
      p.setBrush(Qt::NoBrush);
      QPainterPath a;
      a.moveTo(1, 4);
      a.cubicTo(7, 4, 7, 12, 12, 12);
      QPainterPath b;
      b.moveTo(1, 12);
      b.cubicTo(7, 12, 7, 4, 12, 4);
      p.drawPath(a);
      p.drawPath(b);
      p.setPen(Qt::NoPen);
      p.setBrush(kInk);
      Triangle(p, 11, 1.5, 4, 5, true);
      Triangle(p, 11, 9.5, 4, 5, true);
      break;
    }
    case gLyrics:
      for (int i = 0; i < 4; ++i) p.drawRect(QRectF(2, 3 + i * 3, i == 3 ? 7 : 12, 1.6));
      break;
    case gRip:
      p.setBrush(QColor(0x90, 0x90, 0xB0));
      p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
      p.setBrush(Qt::white);
      p.drawEllipse(QRectF(6, 6, 4, 4));
      break;
    case gProperties: {
      p.setBrush(kInk);
      p.drawEllipse(QRectF(3, 3, 10, 10));
      // Draws eight teeth, one every 45 degrees. Each is drawn upright above the origin after the
      // painter is moved to the centre (8, 8) and rotated; save and restore keep the turns from
      // adding up.
      for (int i = 0; i < 8; ++i) {
        p.save();
        p.translate(8, 8);
        p.rotate(i * 45);
        p.drawRect(QRectF(-1.3, -7.5, 2.6, 3));
        p.restore();
      }
      p.setBrush(Qt::white);
      p.drawEllipse(QRectF(6, 6, 4, 4));
      break;
    }
    case gQuit: {
      QPen pen(QColor(0xA0, 0x20, 0x20), 1.8, Qt::SolidLine, Qt::RoundCap);
      p.setPen(pen);
      p.setBrush(Qt::NoBrush);
      // Qt arc angles are in sixteenths of a degree. The arc starts at 120 degrees and runs 300,
      // which leaves a 60-degree gap at the top, where the vertical line stands.
      p.drawArc(QRectF(2.5, 3, 11, 11), 120 * 16, 300 * 16);
      p.drawLine(QPointF(8, 1.5), QPointF(8, 7.5));
      break;
    }
  }
}

}  // namespace

QIcon AppGlyph(TAppGlyph AGlyph) {
  QPixmap pixmap(32, 32);
  pixmap.fill(Qt::transparent);
  {
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(2, 2);
    Draw(p, AGlyph);
  }
  pixmap.setDevicePixelRatio(2);
  return QIcon(pixmap);
}
