#include "MemoLines.h"

#include <limits>

void TMemoLines::Show(diag::DeliveryLines lines) {
  beginResetModel();
  FLines = std::move(lines);
  endResetModel();
}

QString TMemoLines::Line(int row) const {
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
  // A delivery is at most 2 GiB (its count is a signed 32-bit number), so its lines fit an int.
  return static_cast<int>(std::min<std::size_t>(FLines.count(), std::numeric_limits<int>::max()));
}

QVariant TMemoLines::data(const QModelIndex& index, int role) const {
  if (role != Qt::DisplayRole || !index.isValid()) return {};
  return Line(index.row());
}

QSize TMemoLineDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  QSize size = QStyledItemDelegate::sizeHint(option, index);
  // A byte is at most one character; 'W' is about as wide as any character of the font.
  auto widest = static_cast<int>(std::min<std::size_t>(FLines->Lines().maxLineLength(), 1 << 16));
  size.setWidth(std::max(size.width(), option.fontMetrics.horizontalAdvance(QLatin1Char('W')) * widest + 8));
  return size;
}
