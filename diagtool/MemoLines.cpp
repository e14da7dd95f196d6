/*
 * A list model of a delivery's text lines, optionally led by a note row, with a delegate that
 * gives every row the width of the widest line. Show and ShowLines swap the content through
 * Replace. Replace sends the row insert or remove signals for the change in count, marks the width
 * as stale, computes change marks and asks for a redraw. ContentsChanged limits redraws to
 * RedrawsPerSecond: it calls Flush at once when a full interval has passed, otherwise its
 * single-shot timer calls Flush when the interval is up. Flush signals a new layout only when the
 * widest line has changed for the font last measured.
 */
#include "MemoLines.h"

#include <QApplication>
#include <QBrush>
#include <QFontMetrics>
#include <QStyle>
#include <QTimer>

#include <algorithm>
#include <limits>

namespace {

constexpr int RedrawIntervalMs = 1000 / TMemoLines::RedrawsPerSecond;

}  // namespace

TMemoLines::TMemoLines(QObject* parent) : QAbstractListModel(parent), FRedrawTimer(new QTimer(this)) {
  FRedrawTimer->setSingleShot(true);
  connect(FRedrawTimer, &QTimer::timeout, this, &TMemoLines::Flush);
}

// `after` is the new row count. apply runs between the begin and end calls so views see the count
// change then; going from 5 rows to 3 removes rows 3 and 4. Rows that stay are refreshed by
// Flush's dataChanged.
template <class Apply>
void TMemoLines::Replace(int after, Apply apply) {
  const int before = rowCount();
  if (after < before) {
    beginRemoveRows(QModelIndex(), after, before - 1);
    apply();
    endRemoveRows();
  } else if (after > before) {
    beginInsertRows(QModelIndex(), before, after - 1);
    apply();
    endInsertRows();
  } else {
    apply();
  }
  FWidthStale = true;
  FindChanges();
  ContentsChanged();
}

// The cap at one below the int maximum leaves room for the note row without overflow.
int TMemoLines::RowsOf(std::size_t lines, bool note) {
  // A delivery is at most 2 GiB (its count is a signed 32-bit number), so its lines fit an int.
  return (note ? 1 : 0) + static_cast<int>(std::min<std::size_t>(lines, std::numeric_limits<int>::max() - 1));
}

void TMemoLines::Show(diag::DeliveryLines lines, const QString& note) {
  // The count is taken from the new content before apply moves it in.
  Replace(RowsOf(lines.count(), !note.isEmpty()), [&] {
    FLines = std::move(lines);
    FExplicit.clear();
    FUseExplicit = false;
    FNote = note;
  });
}

void TMemoLines::ShowLines(QStringList lines) {
  Replace(RowsOf(static_cast<std::size_t>(lines.size()), false), [&] {
    FLines = diag::DeliveryLines();
    FExplicit = std::move(lines);
    FUseExplicit = true;
    FNote.clear();
  });
}

void TMemoLines::ContentsChanged() {
  FPending = true;
  // The first change, or one after a full interval, redraws at once. Otherwise the timer runs for
  // the rest of the interval, and a running timer is not restarted, so later changes do not push
  // the redraw back.
  if (!FLastRedraw.isValid() || FLastRedraw.elapsed() >= RedrawIntervalMs) {
    Flush();
    return;
  }
  if (!FRedrawTimer->isActive()) FRedrawTimer->start(static_cast<int>(RedrawIntervalMs - FLastRedraw.elapsed()));
}

void TMemoLines::Flush() {
  // Flush may be called directly, so a pending timer is stopped to avoid a second redraw.
  FRedrawTimer->stop();
  if (!FPending) return;
  FPending = false;
  FLastRedraw.start();
  ++FRedraws;
  if (FWidthStale) {
    FWidthStale = false;
    const int old = FWidest;
    // With no font measured since the last width, no view has asked for sizes, so nothing needs a
    // new layout. Clearing the key makes WidestLine measure again.
    const bool measured = !FWidestFontKey.isEmpty();
    FWidestFontKey.clear();
    // A wider (or narrower) widest line changes every row's size: the views lay the rows out again.
    if (measured && WidestLine(FWidestFont) != old) {
      emit layoutAboutToBeChanged();
      emit layoutChanged();
    }
  }
  const int rows = rowCount();
  // Foreground is included because change marks move with each delivery.
  if (rows > 0) emit dataChanged(index(0), index(rows - 1), {Qt::DisplayRole, Qt::ForegroundRole});
  emit Redrawn();
}

void TMemoLines::SetMarkChanges(bool on) {
  if (on == FMarkChanges) return;
  FMarkChanges = on;
  // Forgetting the previous lines means the first delivery after switching marks nothing.
  FPrevious.clear();
  FChanged.clear();
}

void TMemoLines::FindChanges() {
  FChanged.clear();
  const int rows = rowCount();
  // A delivery over the limit marks nothing and forgets the lines, so the next delivery also marks
  // nothing.
  if (!FMarkChanges || rows > MarkedLinesLimit) {
    FPrevious.clear();
    return;
  }
  QStringList current;
  current.reserve(rows);
  for (int row = 0; row < rows; ++row) current << Line(row);
  // Against the previous delivery with lines; the first one after none, or after an error, marks
  // nothing.
  if (!FPrevious.isEmpty() && !current.isEmpty()) {
    FChanged.resize(static_cast<std::size_t>(rows), false);
    // The note row is never marked, and rows past the previous count always are: with 3 previous
    // rows and 5 now, rows 3 and 4 are marked.
    for (int row = FNote.isEmpty() ? 0 : 1; row < rows; ++row) {
      FChanged[static_cast<std::size_t>(row)] = row >= FPrevious.size() || FPrevious[row] != current[row];
    }
  }
  FPrevious = std::move(current);
}

bool TMemoLines::Changed(int row) const {
  return row >= 0 && static_cast<std::size_t>(row) < FChanged.size() && FChanged[static_cast<std::size_t>(row)];
}

namespace {

// The advance of `line`; a very long line (one text of megabytes) is measured by its start, since
// shaping all of it would hold the GUI thread for seconds.
int advanceOf(const QFontMetrics& metrics, const QString& line) {
  constexpr qsizetype Measured = 4096;
  if (line.size() <= Measured) return metrics.horizontalAdvance(line);
  // For a 10000-character line whose first 4096 characters measure 28672, each character is 7,
  // giving 70000; the 1e9 cap keeps the int conversion in range.
  const double perChar = metrics.horizontalAdvance(line.left(Measured)) / static_cast<double>(Measured);
  return static_cast<int>(std::min(perChar * static_cast<double>(line.size()), 1e9));
}

}  // namespace

int TMemoLines::WidestLine(const QFont& font) const {
  const QString key = font.key();
  if (key == FWidestFontKey) return FWidest;
  // Every line is measured up to a limit, so that a delivery of many megabytes costs no more than
  // one of a few thousand lines; longer lines beyond it are estimated from the widest measured.
  constexpr int MeasuredLines = 2000;
  const QFontMetrics metrics(font);
  const int count = rowCount();
  int widest = 0;
  std::size_t longest = 0;
  for (int row = 0; row < std::min(count, MeasuredLines); ++row) {
    const QString line = Line(row);
    widest = std::max(widest, advanceOf(metrics, line));
    longest = std::max<std::size_t>(longest, static_cast<std::size_t>(line.size()));
  }
  // Only DeliveryLines knows its longest line. If the widest measured is 800 at 100 characters and
  // the longest is 500, the estimate is 4001.
  if (count > MeasuredLines && longest > 0 && !FUseExplicit && FLines.maxLineLength() > longest) {
    widest = static_cast<int>(static_cast<double>(widest) * static_cast<double>(FLines.maxLineLength()) /
                              static_cast<double>(longest)) + 1;
  }
  FWidestFontKey = key;
  // The font is kept so that Flush can measure again with the same font.
  FWidestFont = font;
  FWidest = widest;
  return widest;
}

QString TMemoLines::Line(int row) const {
  if (!FNote.isEmpty()) {
    if (row == 0) return FNote;
    // With a note, content rows are shifted down by one.
    --row;
  }
  // value returns an empty string for a row out of range.
  if (FUseExplicit) return FExplicit.value(row);
  if (row < 0 || static_cast<std::size_t>(row) >= FLines.count()) return {};
  std::string line = FLines.line(static_cast<std::size_t>(row));
  // kChar lines are decoded as UTF-8, any other code as Latin-1.
  if (FLines.code() == diag::kChar) return QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size()));
  return QString::fromLatin1(line.data(), static_cast<qsizetype>(line.size()));
}

QString TMemoLines::Text() const {
  QString text;
  // The last line also ends in CR LF.
  for (int row = 0; row < rowCount(); ++row) text += Line(row) + "\r\n";
  return text;
}

int TMemoLines::rowCount(const QModelIndex& parent) const {
  // A flat list: no index has child rows.
  if (parent.isValid()) return 0;
  return RowsOf(FUseExplicit ? static_cast<std::size_t>(FExplicit.size()) : FLines.count(), !FNote.isEmpty());
}

QVariant TMemoLines::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  if (role == Qt::DisplayRole) return Line(index.row());
  if (role == Qt::ForegroundRole && Changed(index.row())) return QBrush(ChangedColor);
  if (role == Qt::ForegroundRole && !FNote.isEmpty() && index.row() == 0) return QBrush(NoteColor);
  return {};
}

QSize TMemoLineDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  QSize size = LineSize(option);
  // Every row gets the widest line's width plus the style's margins, so scrolling reaches the end
  // of the longest line.
  size.setWidth(FLines->WidestLine(option.font) + size.width());
  return size;
}

QSize TMemoLineDelegate::LineSize(const QStyleOptionViewItem& option) const {
  // The style's room around a line's text, measured on a short one.
  QStyleOptionViewItem shortLine(option);
  // Measuring "0" and then subtracting its advance leaves only the style's margins; the height is
  // at least the font's line height.
  shortLine.text = "0";
  shortLine.features |= QStyleOptionViewItem::HasDisplay;
  const QStyle* style = option.widget ? option.widget->style() : QApplication::style();
  QSize size = style->sizeFromContents(QStyle::CT_ItemViewItem, &shortLine, QSize(), option.widget);
  return {size.width() - option.fontMetrics.horizontalAdvance(QLatin1Char('0')),
          std::max(size.height(), option.fontMetrics.height())};
}

// Builds the options from the view's font, so a size is known without any index.
QSize TMemoLineDelegate::LineSize(const QAbstractItemView* view) const {
  QStyleOptionViewItem option;
  option.initFrom(view);
  option.font = view->font();
  option.fontMetrics = QFontMetrics(view->font());
  option.widget = view;
  QSize size = LineSize(option);
  size.setWidth(FLines->WidestLine(view->font()) + size.width());
  return size;
}
