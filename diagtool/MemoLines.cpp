#include "MemoLines.h"

#include <QApplication>
#include <QBrush>
#include <QFontMetrics>
#include <QStyle>

#include <algorithm>
#include <limits>

void TMemoLines::Show(diag::DeliveryLines lines, const QString& note) {
  beginResetModel();
  FLines = std::move(lines);
  FExplicit.clear();
  FUseExplicit = false;
  FNote = note;
  FWidestFontKey.clear();
  FindChanges();
  endResetModel();
}

void TMemoLines::ShowLines(QStringList lines) {
  beginResetModel();
  FLines = diag::DeliveryLines();
  FExplicit = std::move(lines);
  FUseExplicit = true;
  FNote.clear();
  FWidestFontKey.clear();
  FindChanges();
  endResetModel();
}

void TMemoLines::SetMarkChanges(bool on) {
  if (on == FMarkChanges) return;
  FMarkChanges = on;
  FPrevious.clear();
  FChanged.clear();
}

void TMemoLines::FindChanges() {
  FChanged.clear();
  const int rows = rowCount();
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
  if (count > MeasuredLines && longest > 0 && !FUseExplicit && FLines.maxLineLength() > longest) {
    widest = static_cast<int>(static_cast<double>(widest) * static_cast<double>(FLines.maxLineLength()) /
                              static_cast<double>(longest)) + 1;
  }
  FWidestFontKey = key;
  FWidest = widest;
  return widest;
}

QString TMemoLines::Line(int row) const {
  if (!FNote.isEmpty()) {
    if (row == 0) return FNote;
    --row;
  }
  if (FUseExplicit) return FExplicit.value(row);
  if (row < 0 || static_cast<std::size_t>(row) >= FLines.count()) return {};
  std::string line = FLines.line(static_cast<std::size_t>(row));
  if (FLines.code() == diag::kChar) return QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size()));
  return QString::fromLatin1(line.data(), static_cast<qsizetype>(line.size()));
}

QString TMemoLines::Text() const {
  QString text;
  for (int row = 0; row < rowCount(); ++row) text += Line(row) + "\r\n";
  return text;
}

int TMemoLines::rowCount(const QModelIndex& parent) const {
  if (parent.isValid()) return 0;
  const int note = FNote.isEmpty() ? 0 : 1;
  if (FUseExplicit) return note + static_cast<int>(FExplicit.size());
  // A delivery is at most 2 GiB (its count is a signed 32-bit number), so its lines fit an int.
  return note + static_cast<int>(std::min<std::size_t>(FLines.count(), std::numeric_limits<int>::max() - 1));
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
  size.setWidth(FLines->WidestLine(option.font) + size.width());
  return size;
}

QSize TMemoLineDelegate::LineSize(const QStyleOptionViewItem& option) const {
  // The style's room around a line's text, measured on a short one.
  QStyleOptionViewItem shortLine(option);
  shortLine.text = "0";
  shortLine.features |= QStyleOptionViewItem::HasDisplay;
  const QStyle* style = option.widget ? option.widget->style() : QApplication::style();
  QSize size = style->sizeFromContents(QStyle::CT_ItemViewItem, &shortLine, QSize(), option.widget);
  return {size.width() - option.fontMetrics.horizontalAdvance(QLatin1Char('0')),
          std::max(size.height(), option.fontMetrics.height())};
}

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
