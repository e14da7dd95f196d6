#include "FixedFont.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>

namespace diag {

bool DrawnFixedPitch(const QFont& font) { return QFontInfo(font).fixedPitch(); }

QFont CourierFont(int pointSize) {
  const int size = pointSize > 0 ? pointSize : QApplication::font().pointSize();
  QFont courier("Courier");
  courier.setStyleHint(QFont::TypeWriter);
  courier.setFixedPitch(true);
  if (size > 0) courier.setPointSize(size);
  if (DrawnFixedPitch(courier)) return courier;
  // Without a fixed-pitch Courier the matching may land on a proportional face.
  QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  if (size > 0) fixed.setPointSize(size);
  return fixed;
}

}  // namespace diag
