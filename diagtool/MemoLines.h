#pragma once
// The lines a data window shows, as a list model: one delivery in one format, formatted line by line
// only when the view asks for it, so that a delivery of many megabytes is shown at once and scrolls
// without delay. Char lines read as UTF-8 (the system's text encoding); every other format is ASCII.
// A new delivery replaces the lines in place: rows are added or removed only where the count changes,
// and views are told of changed contents at most RedrawsPerSecond times a second, the latest lines
// then; so a service delivering faster than that never has its view rebuilt (and blank) between.
// GUI thread only.
#include <QAbstractListModel>
#include <QColor>
#include <QString>
#include <QStringList>

#include <vector>
#include <QAbstractItemView>
#include <QElapsedTimer>
#include <QFont>
#include <QStyledItemDelegate>

#include "dataFormat.h"

class TMemoLines : public QAbstractListModel {
  Q_OBJECT
 public:
  static constexpr int RedrawsPerSecond = 10;

  explicit TMemoLines(QObject* parent = nullptr);

  // Replaces what is shown; an empty DeliveryLines empties the view. A `note` is shown as a first
  // line of its own, in another colour.
  void Show(diag::DeliveryLines lines, const QString& note = QString());
  // Replaces what is shown by ready lines.
  void ShowLines(QStringList lines);
  // Change marks: a line that differs from the same line of the previous delivery is drawn in
  // ChangedColor until the next delivery. Deliveries of more lines than MarkedLinesLimit mark none.
  void SetMarkChanges(bool on);
  bool Changed(int row) const;
  // Whether row 0 is a note rather than a line of the delivery.
  bool HasNote() const { return !FNote.isEmpty(); }
  static constexpr int MarkedLinesLimit = 4096;
  static constexpr QColor ChangedColor = QColor(200, 0, 0);
  static constexpr QColor NoteColor = QColor(0, 0, 160);
  const diag::DeliveryLines& Lines() const { return FLines; }

  QString Line(int row) const;
  // Every line, each followed by CR LF.
  QString Text() const;
  // The pixel width of the widest line in `font`; kept until the lines or the font change.
  int WidestLine(const QFont& font) const;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

  // Tells the views of contents changed since they were last told, now.
  void Flush();
  // How often views were told of changed contents, for the tests.
  int Redraws() const { return FRedraws; }

 signals:
  // Views were told of new contents (at the bounded rate).
  void Redrawn();

 private:
  void FindChanges();
  // Replaces the lines by `apply`, which leaves `after` rows, adding or removing only the rows by
  // which the count changes.
  template <class Apply>
  void Replace(int after, Apply apply);
  static int RowsOf(std::size_t lines, bool note);
  void ContentsChanged();

  diag::DeliveryLines FLines;
  QStringList FExplicit;  // shown instead of FLines when FUseExplicit
  bool FUseExplicit = false;
  QString FNote;
  bool FMarkChanges = false;
  QStringList FPrevious;       // the lines of the previous delivery, while marking
  std::vector<bool> FChanged;  // by row
  mutable QString FWidestFontKey;  // empty: not measured yet
  mutable int FWidest = 0;
  mutable QFont FWidestFont;       // the font last measured in, to measure again on a flush
  bool FWidthStale = false;        // the lines changed since the widest was measured
  bool FPending = false;           // contents changed that views were not told of
  QElapsedTimer FLastRedraw;
  class QTimer* FRedrawTimer;
  int FRedraws = 0;
};

// Gives every line of a TMemoLines the width of its widest line, measured in the view's font, so that a view with
// uniform item sizes (which asks one line only) neither cuts nor elides a longer one.
class TMemoLineDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  TMemoLineDelegate(const TMemoLines* lines, QObject* parent) : QStyledItemDelegate(parent), FLines(lines) {}
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  // The size of every line in `view`: the widest line's width and one line's height, with the
  // style's room around them. Asks no row, so it costs the same for a delivery of any size.
  QSize LineSize(const QAbstractItemView* view) const;

 private:
  // Without the widest line: the style's room around a text (width) and a line's height.
  QSize LineSize(const QStyleOptionViewItem& option) const;

  const TMemoLines* FLines;
};
