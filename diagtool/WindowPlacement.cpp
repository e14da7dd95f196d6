/*
 * Places the tool's windows. ClampedTo and Tiles compute rectangles from sizes alone.
 * TileSubWindows, PlaceInside and KeepOnScreen read the current geometry of an MDI area or a
 * screen, pass it to those two and set the result on the windows.
 */
#include "WindowPlacement.h"

#include <QMdiSubWindow>
#include <QScreen>

#include <algorithm>

#include "ChildForm.h"

namespace diag {

QRect ClampedTo(const QRect& window, const QRect& area) {
  // Shrinks first, so the moves below never push the opposite edge out. E.g. with area 0,0 100x100
  // and a 50x50 window at 90,10, the right edge 139 moves to 99 and the window ends at 50,10.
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
  // A minimum of at least 1 keeps the divisions below from dividing by zero.
  const int minWidth = std::max(1, minimum.width()), minHeight = std::max(1, minimum.height());
  // Along: the direction the tiles follow each other in; across: the other one.
  const int along = stacked ? area.height() : area.width();
  const int minAlong = stacked ? minHeight : minWidth;
  // As many tiles per line as fit at their minimum, from 1 to count. E.g. 5 stacked tiles in
  // 300x200 with minimum 100x80 give 2 per column and 3 columns, each tile 100x100.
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

void TileSubWindows(QMdiArea* area, bool stacked) {
  QList<QMdiSubWindow*> windows;
  QSize minimum(1, 1);
  for (QMdiSubWindow* w : area->subWindowList()) {
    if (w->isMinimized()) continue;
    windows << w;
    auto* child = qobject_cast<TChildForm*>(w);
    minimum = minimum.expandedTo(child ? child->UsableSize() : w->minimumSizeHint());
  }
  if (windows.isEmpty()) return;
  const QList<QRect> tiles = Tiles(static_cast<int>(windows.size()), area->viewport()->size(), minimum, stacked);
  for (int i = 0; i < windows.size(); ++i) {
    windows[i]->showNormal();
    windows[i]->setGeometry(tiles[i]);
  }
}

void PlaceInside(QMdiArea* area, QMdiSubWindow* window) {
  const QRect frame = area->viewport()->rect();
  // An empty viewport, or a window already inside it, leaves the window as it is.
  if (frame.isEmpty() || frame.contains(window->geometry())) return;
  window->setGeometry(ClampedTo(window->geometry(), frame));
}

void KeepOnScreen(QWidget* window) {
  // With its frame, known only once the window is shown.
  QScreen* shownOn = window->screen();
  if (!shownOn) return;
  const QRect available = shownOn->availableGeometry(), frame = window->frameGeometry(), inner = window->geometry();
  if (available.contains(frame)) return;
  // The frame's width on each side, such as the title bar on top. The clamped frame is shrunk by
  // these to give the client geometry that setGeometry takes.
  const QMargins margins(inner.left() - frame.left(), inner.top() - frame.top(), frame.right() - inner.right(),
                         frame.bottom() - inner.bottom());
  window->setGeometry(ClampedTo(frame, available).marginsRemoved(margins));
}

}  // namespace diag
