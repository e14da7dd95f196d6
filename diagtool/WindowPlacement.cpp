#include "WindowPlacement.h"

#include <algorithm>

namespace diag {

QRect ClampedTo(const QRect& window, const QRect& area) {
  QRect placed(window.topLeft(), window.size().boundedTo(area.size()));
  if (placed.right() > area.right()) placed.moveRight(area.right());
  if (placed.bottom() > area.bottom()) placed.moveBottom(area.bottom());
  if (placed.left() < area.left()) placed.moveLeft(area.left());
  if (placed.top() < area.top()) placed.moveTop(area.top());
  return placed;
}

QList<QRect> Tiles(int count, const QSize& area, const QSize& minimum, bool stacked) {
  QList<QRect> tiles;
  if (count <= 0) return tiles;
  const int minWidth = std::max(1, minimum.width()), minHeight = std::max(1, minimum.height());
  // Along: the direction the tiles follow each other in; across: the other one.
  const int along = stacked ? area.height() : area.width();
  const int minAlong = stacked ? minHeight : minWidth;
  const int perLine = std::clamp(along / minAlong, 1, count);
  const int lines = (count + perLine - 1) / perLine;
  const int across = stacked ? area.width() : area.height();
  const int minAcross = stacked ? minWidth : minHeight;
  const int sizeAlong = std::max(along / perLine, minAlong);
  const int sizeAcross = std::max(across / lines, minAcross);
  for (int i = 0; i < count; ++i) {
    const int line = i / perLine, place = i % perLine;
    const QPoint at = stacked ? QPoint(line * sizeAcross, place * sizeAlong) : QPoint(place * sizeAlong, line * sizeAcross);
    const QSize size = stacked ? QSize(sizeAcross, sizeAlong) : QSize(sizeAlong, sizeAcross);
    tiles << QRect(at, size);
  }
  return tiles;
}

}  // namespace diag
