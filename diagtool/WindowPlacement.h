#pragma once
// Where windows go: a rectangle kept inside an area (the screen for the main window, the frame for its
// children), and tiles that never make a window smaller than it can be used at: the geometry, and
// its use on the tool's windows.
#include <QList>
#include <QMdiArea>
#include <QRect>
#include <QSize>

namespace diag {

// `window` made no larger than `area` and moved (as little as it takes) to lie inside it.
QRect ClampedTo(const QRect& window, const QRect& area);

// `count` tiles over `area`: one above the other (`stacked`) or side by side, each as large as the
// area gives them, but never smaller than `minimum`. Where the area is too small for them all in one
// column (row), they go in a grid filled column by column (row by row); where even the grid does not
// fit, the tiles keep `minimum` and reach beyond the area, which then scrolls.
QList<QRect> Tiles(int count, const QSize& area, const QSize& minimum, bool stacked);

// The windows of `area` that are not minimised, tiled by Tiles at the largest usable size of any of
// them (a child window's UsableSize). GUI thread.
void TileSubWindows(QMdiArea* area, bool stacked);
// Moves (and if need be shrinks) `window`, which opened partly outside `area`'s frame, inside it.
void PlaceInside(QMdiArea* area, QMdiSubWindow* window);
// Keeps the shown top-level `window` with its frame on the screen it is on.
void KeepOnScreen(QWidget* window);

}  // namespace diag
