/*
 * Builds the hidden red mark: a raised frame at the window's top left holding one label with a
 * painted 32-pixel picture.
 */
#include "RedMark.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>

namespace {

QPixmap redMarkPicture() {
  QPixmap picture(32, 32);
  picture.fill(Qt::transparent);
  QPainter painter(&picture);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setBrush(QColor(220, 20, 20));
  painter.setPen(QPen(QColor(120, 0, 0), 2));
  // A red disc with a dark rim, then a white bar with round caps and a dot below it, all on a
  // transparent background.
  painter.drawEllipse(QRectF(2, 2, 28, 28));
  painter.setPen(QPen(Qt::white, 4, Qt::SolidLine, Qt::RoundCap));
  painter.drawLine(QPointF(16, 8), QPointF(16, 18));
  painter.drawPoint(QPointF(16, 24));
  return picture;
}

}  // namespace

QFrame* CreateRedMark(QWidget* parent) {
  auto* mark = new QFrame(parent);
  mark->setFrameStyle(QFrame::Panel | QFrame::Raised);
  auto* layout = new QHBoxLayout(mark);
  layout->setContentsMargins(2, 2, 2, 2);
  auto* Image1 = new QLabel(mark);
  Image1->setPixmap(redMarkPicture());
  layout->addWidget(Image1);
  mark->adjustSize();
  mark->move(4, 4);
  mark->hide();
  return mark;
}
