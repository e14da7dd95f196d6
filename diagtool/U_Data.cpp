/*
 * The data window reads one service through TServiceForm and shows each delivery in a TMemoLines
 * list. A delivery is shown as typed field lines when the format's typed fields fit the bytes,
 * otherwise in the format chosen by the buttons. SetService splits an entry into its format and
 * name, and the change of name applies the default access mode. DataReceived then fills the status
 * panel, the memo and, with history on, a plot added below the memo on first use.
 */
#include "U_Data.h"

#include <QAction>
#include <QBrush>
#include <QDateTime>
#include <algorithm>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMdiArea>
#include <QMouseEvent>
#include <QApplication>
#include <QClipboard>
#include <QStatusBar>
#include <QStyle>
#include <QStyleOptionViewItem>
#include "StatusPanel.h"
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "FixedFont.h"
#include "FormatControls.h"
#include "MemoLines.h"
#include "RedMark.h"
#include "IniFile.h"
#include "MainHost.h"
#include "HistoryPlot.h"
#include "dataFormat.h"
#include "typedFields.h"

namespace {

// The size the window was designed at, handed to FittedSize together with the measured size.
constexpr int DesignedWidth = 343;
constexpr int DesignedHeight = 140;
constexpr int MemoLines = 4;  // shown at the size a window opens at
constexpr int MaxMemoLines = 8;  // ... or one per typed field, up to this many
constexpr int PlotHeight = 190;  // added to a window when its history plot first shows
const char* const DataSection = "Data Form";

}  // namespace

TDataForm::TDataForm(TMainHost* mainForm) : TServiceForm(mainForm, TRequestKind::DataSubscription) {
  setWindowTitle("DataForm");
  setFont(diag::CourierFont());
  FControls = CreateFormatWindowControls(this, "Service", QString());
  QVBoxLayout* layout = FControls.Layout;
  AddFormatBar(FControls);
  sbRefresh = AddBarButton(FControls.ToolBar, QStyle::SP_BrowserReload, "Refresh (CTRL+R)", "Repeats the data reading");

  FMemoLines = new TMemoLines(this);
  Memo = new QListView(FControls.Contents);
  Memo->setModel(FMemoLines);
  FMemoDelegate = new TMemoLineDelegate(FMemoLines, Memo);
  Memo->setItemDelegate(FMemoDelegate);
  // With uniform sizes the view asks the size of one row only, and the delegate makes that the
  // widest line's size, so a long delivery scrolls without every line being measured.
  Memo->setUniformItemSizes(true);
  Memo->setTextElideMode(Qt::ElideNone);
  Memo->setEditTriggers(QAbstractItemView::NoEditTriggers);
  Memo->setSelectionMode(QAbstractItemView::ExtendedSelection);
  Memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  SetHint(Memo, "|Right click to refresh");
  // Ctrl+C in the memo copies its selected lines, each followed by CR LF; WidgetShortcut keeps the
  // shortcut to the memo having focus.
  auto* copyLines = new QAction(Memo);
  copyLines->setShortcut(QKeySequence::Copy);
  copyLines->setShortcutContext(Qt::WidgetShortcut);
  connect(copyLines, &QAction::triggered, this, &TDataForm::CopySelectedLines);
  Memo->addAction(copyLines);
  layout->addWidget(Memo, 1);

  StatusBar = new QStatusBar(FControls.Contents);
  StatusBar->setSizeGripEnabled(false);
  StatusBar->setFont(QApplication::font());  // status bars keep the system's font
  const int widths[2] = {120, 50};
  AddStatusPanels(StatusBar, FPanels, widths, {"00:00:00, 99999 byte(s)", "Periodic, 10000 msec"});
  layout->addWidget(StatusBar);

  RedMark = CreateRedMark(FControls.Contents);
  SetControls({FPanels[0], FPanels[1]}, RedMark);

  // Measured when the memo is drawn, not on every delivery of a fast service.
  connect(FMemoLines, &TMemoLines::Redrawn, this, [this] {
    // In binary format the window widens to fit the first delivery line, skipping a note row.
    if (FFormat == diag::kBin && FMemoLines->rowCount() > 0) WidenFor(FMemoLines->Line(FMemoLines->HasNote() ? 1 : 0));
  });
  connect(FControls.FormatButtons, &QButtonGroup::idClicked, this, &TDataForm::ToolButtonClick);
  connect(sbRefresh, &QToolButton::clicked, this, &TDataForm::sbRefreshClick);
  connect(FControls.Edit, &QLineEdit::textChanged, this, &TDataForm::eServiceChange);
  FControls.Edit->installEventFilter(this);
  Memo->installEventFilter(this);
  // Key presses on the edit and the memo, and mouse presses on the memo's viewport, reach
  // eventFilter.
  Memo->viewport()->installEventFilter(this);

  setWidget(FControls.Contents);
  FormCreate();
}

TDataForm::~TDataForm() { ReleaseService(); }

void TDataForm::FormCreate() {
  TIniFile& ini = FMain->IniFile();
  Memo->setFont(FMain->ChildFont());
  // A stored size is used only when both values are positive; a missing key reads 0 and leaves the
  // default size.
  QSize size(ini.ReadInteger(DataSection, "Width", 0), ini.ReadInteger(DataSection, "height", 0));
  if (size.width() > 0 && size.height() > 0) resize(size);
  else SetDefaultSized();
  // The stored access mode becomes the default that eServiceChange applies; it is 0 when none is
  // stored.
  FDefaultAccess = static_cast<TAccessMode>(ini.ReadInteger(DataSection, "Data access", 0));
}

int TDataForm::MemoLineHeight() const { return FMemoDelegate->LineSize(Memo).height(); }

QSize TDataForm::DefaultSize() const {
  // Every button of both bars, four lines of the memo and the status bar's panels at their widths.
  const int width = std::max({FControls.ToolBar1->sizeHint().width(), FControls.ToolBar->sizeHint().width(),
                              StatusBar->sizeHint().width()});
  int lines = MemoLines;
  // One memo line per typed field, within the bounds: 2 fields give 4 lines, 6 give 6 and 12 give
  // 8.
  if (FTypedFields) lines = std::clamp(static_cast<int>(FTypedFields->size()), MemoLines, MaxMemoLines);
  const int memo = lines * MemoLineHeight() + 2 * Memo->frameWidth() + MemoLineHeight() / 3;  // a little air below
  const int height = FControls.ToolBar1->sizeHint().height() + FControls.ToolBar->sizeHint().height() + memo +
                     StatusBar->sizeHint().height();
  return FittedSize({DesignedWidth, DesignedHeight}, {width, height});
}

void TDataForm::SetService(const QString& text) {
  diag::EntryParts parts = diag::splitEntry(text.toStdString());
  // The format is set before the name, so the reading that the change of name starts is shown in
  // the new format.
  SetFormat(QString::fromStdString(parts.afterBar));
  const QString name = QString::fromStdString(parts.name);
  if (FControls.Edit->text() == name) {
    eServiceChange();  // an edit set to the text it holds reports no change
  } else {
    FControls.Edit->setText(name);
  }
}

void TDataForm::SetFormat(const QString& text) {
  const std::string formatText = diag::dataWindowFormatText(text.toStdString());
  FFormatStr = QString::fromStdString(formatText);
  // The typed fields and the pressed button both come from the same text; DataReceived uses the
  // typed fields first while the typed-fields extra is on.
  FTypedFields = diag::parseTypedFields(formatText);
  FFormat = SelectFormat(FControls.FormatButtons, FFormatStr);
}

void TDataForm::eServiceChange() {
  FServiceName = FControls.Edit->text();
  setWindowTitle("Data for " + FServiceName);
  // Every change of the name applies the default access mode again.
  SetAccessMode(FDefaultAccess);
}

// A single read whatever the access mode; Enter, a right click and a format button all ask for
// one.
void TDataForm::RequestData() { RequestService(FServiceName.toStdString(), FDataHandler, TRequestKind::SingleRead); }

void TDataForm::ToolButtonClick(int tag) {
  // The new format applies to the next delivery, so one is asked for at once.
  FFormat = tag;
  RequestData();
}

void TDataForm::DataReceived(const char* data, const int* size, bool noLink) {
  // A null size, or one below 1, counts as 0 bytes.
  const int n = size && *size > 0 ? *size : 0;
  FPanels[0]->setText(TimeOfDay() + ", " + QString::number(n) + " byte(s)");
  // Without a link the memo is emptied and the kept bytes are dropped, so CsvRows then falls back
  // to the empty memo.
  if (noLink) {
    FPanels[0]->setText(TimeOfDay() + " Error");
    FMemoLines->Show({});
    FLastBytes.clear();
    // The plot keeps its history; the failed delivery is a gap in it.
    if (FPlot && !FPlot->isHidden()) FPlot->AddGap(static_cast<double>(FPlotClock.elapsed()) / 1000.0);
    return;
  }
  // An empty delivery empties the memo and says so in the access panel; the plot and the kept
  // bytes stay as they were.
  if (n == 0) {
    FPanels[1]->setText("Zero data length");
    FMemoLines->Show({});
    return;
  }
  FLastDelivery = QDateTime::currentDateTime().toString(Qt::ISODateWithMs);
  const TExtras& extras = FMain->Extras();
  // Change marks follow the extras setting on every delivery, so switching it takes effect with
  // the next delivery.
  FMemoLines->SetMarkChanges(extras.ChangeMarks);
  const std::string_view bytes(data, static_cast<std::size_t>(n));
  // Bytes are kept, at most LastBytesKept of them, only when there are typed fields; CsvRows
  // builds its cells from them.
  if (FTypedFields) FLastBytes.assign(bytes.data(), std::min<std::size_t>(bytes.size(), LastBytesKept));
  else FLastBytes.clear();
  std::vector<double> values;
  QStringList names;
  auto toNames = [](const std::vector<std::string>& list) {
    QStringList out;
    for (const std::string& name : list) out << QString::fromStdString(name);
    return out;
  };
  QString note;
  if (extras.TypedFields && FTypedFields) {
    diag::TypedLines typed = diag::typedFieldLines(*FTypedFields, bytes, LocaleDecimalSeparator());
    // Typed lines that fit are shown as ready lines and end the delivery. The plot then gets the
    // typed numeric values, or none when history is off, which hides it.
    if (typed.fits) {
      QStringList lines;
      for (const std::string& line : typed.lines) lines << QString::fromStdString(line);
      FMemoLines->ShowLines(std::move(lines));
      if (extras.History) {
        values = diag::numericValues(*FTypedFields, bytes, THistoryPlot::MaxValues);
        names = toNames(diag::numericValueNames(*FTypedFields, bytes, THistoryPlot::MaxValues));
      }
      ShowHistory(values, names);
      return;
    }
    // Said in the memo's first line; the chosen format shows the bytes below it.
    note = "Format " + FFormatStr + " does not fit: " + QString::fromStdString(typed.reason);
  }
  // With no format chosen the memo keeps its previous lines and the plot gets no point.
  if (FFormat == diag::kNoFormat) return;
  FMemoLines->Show(diag::DeliveryLines(FFormat, std::string(bytes), LocaleDecimalSeparator()), note);
  if (extras.History) {
    values = diag::numericValues(FFormat, bytes, THistoryPlot::MaxValues);
    names = toNames(diag::numericValueNames(FFormat, values.size()));
  }
  ShowHistory(values, names);
}

void TDataForm::ShowHistory(const std::vector<double>& values, const QStringList& names) {
  // No values hide the plot and clear its history, so the plot starts afresh when values come
  // again.
  if (values.empty()) {
    if (FPlot && !FPlot->isHidden()) {
      FPlot->hide();
      FPlot->Clear();
    }
    return;
  }
  if (!FPlot) {
    FPlot = new THistoryPlot(FControls.Contents);
    // The plot goes just below the memo with stretch 2 to the memo's 1. Its clock starts here, so
    // its times count in seconds from the plot's creation.
    FControls.Layout->insertWidget(FControls.Layout->indexOf(Memo) + 1, FPlot, 2);
    FPlot->hide();
    FPlotClock.start();
  }
  // The window grows only when the plot goes from hidden to shown, not on every delivery.
  if (FPlot->isHidden()) {
    FPlot->show();
    GrowForPlot();
  }
  FPlot->Add(static_cast<double>(FPlotClock.elapsed()) / 1000.0, values, names);
}

void TDataForm::GrowForPlot() {
  // The memo keeps its lines: the window grows down as far as the frame has room, then up; where the
  // frame has no more room, the plot shares the window with the memo.
  QMdiArea* area = mdiArea();
  if (!area) {
    resize(width(), height() + PlotHeight);
    return;
  }
  // For example, a viewport 600 high and a window bottom at 499 leave 100 below. At y 50 the
  // window moves up 50, so it grows by 150 and the plot takes the last 40 from the memo.
  const int below = std::clamp(area->viewport()->height() - geometry().bottom() - 1, 0, PlotHeight);
  const int above = std::clamp(y(), 0, PlotHeight - below);
  setGeometry(x(), y() - above, width(), height() + below + above);
}

QList<QStringList> TDataForm::CsvRows() const {
  // With a plot, its history; else the last delivery.
  if (FPlot && !FPlot->isHidden() && FPlot->Deliveries() > 0) return FPlot->CsvRows();
  QStringList header{"time", "service"};
  QStringList row{FLastDelivery, FServiceName};
  // Typed cells need the typed-fields extra, typed fields and bytes kept from a delivery; an empty
  // cell list falls through to the memo lines.
  if (FMain->Extras().TypedFields && FTypedFields && !FLastBytes.empty()) {
    const std::vector<diag::NamedCell> cells = diag::typedFieldCells(*FTypedFields, FLastBytes, LocaleDecimalSeparator());
    if (!cells.empty()) {
      for (const diag::NamedCell& cell : cells) {
        header << QString::fromStdString(cell.name);
        row << QString::fromStdString(cell.value);
      }
      return {header, row};
    }
  }
  const int first = FMemoLines->HasNote() ? 1 : 0;
  for (int i = first; i < FMemoLines->rowCount(); ++i) {
    const QString line = FMemoLines->Line(i);
    // The value of a numeric line ("0000002A : 42"), of a typed field ("Long[2]: 5 -5"), or the line.
    QString value = line;
    // " : " marks a numeric line; ": " counts only when there are typed fields, and otherwise the
    // whole line is the value.
    if (line.contains(" : ")) value = line.section(" : ", 1);
    else if (FTypedFields && line.contains(": ")) value = line.section(": ", 1);
    // Value columns count from 1 whether or not a note row was skipped.
    header << "value " + QString::number(i - first + 1);
    row << value;
  }
  return {header, row};
}

void TDataForm::WidenFor(const QString& firstLine) {
  // Measured in the memo's font, which draws it; wide enough for the line as the memo lays it out,
  // beside its scroll bar and inside the window's frame.
  const int line = QFontMetrics(Memo->font()).horizontalAdvance(firstLine);
  const int around = width() - Memo->viewport()->width();
  // The wider of the first line plus 30 pixels and the delegate's line width plus the room around
  // the viewport; the window only ever grows here.
  const int wanted = std::max(line + 30, FMemoDelegate->LineSize(Memo).width() + around);
  if (width() < wanted) resize(wanted, height());
}

void TDataForm::CopySelectedLines() {
  QModelIndexList rows = Memo->selectionModel()->selectedRows();
  // selectedRows follows the order of selection, so the rows are sorted to copy them in memo
  // order.
  std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
  QString text;
  for (const QModelIndex& row : rows) text += FMemoLines->Line(row.row()) + "\r\n";
  QApplication::clipboard()->setText(text);
}

bool TDataForm::eventFilter(QObject* watched, QEvent* event) {
  if ((watched == FControls.Edit || watched == Memo) && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    // Esc and Ctrl+R are handled first, then Enter in the edit reads once; any other key goes on
    // to the widget.
    if (FormKeyPress(key)) return true;
    return watched == FControls.Edit && eServiceKeyPress(key);
  }
  if (watched == Memo->viewport() && event->type() == QEvent::MouseButtonPress) {
    MemoMouseDown(static_cast<QMouseEvent*>(event));
    return false;
  }
  return TServiceForm::eventFilter(watched, event);
}

bool TDataForm::eServiceKeyPress(QKeyEvent* event) {
  if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter) return false;
  RequestData();
  return true;
}

void TDataForm::MemoMouseDown(QMouseEvent* event) {
  if (event->button() == Qt::RightButton) RequestData();
}

void TDataForm::FormActivate() { FMain->SetActiveData(this); }

void TDataForm::FormDeactivate() {
  if (FMain->IsActive(this)) FMain->SetActiveData(nullptr);
}

void TDataForm::FormClose(QCloseEvent* event) {
  // The active data window is cleared before the base class gives up the subscription and accepts
  // the close.
  FMain->SetActiveData(nullptr);
  TServiceForm::FormClose(event);
}

QString TDataForm::ContentsText() const { return FMemoLines->Text(); }

// Unlike CsvRows, this keeps a note row.
QStringList TDataForm::Lines() const {
  QStringList lines;
  for (int row = 0; row < FMemoLines->rowCount(); ++row) lines << FMemoLines->Line(row);
  return lines;
}

QToolButton* TDataForm::FormatButton(int code) const { return FormatButtonOf(FControls.FormatButtons, code); }

int TDataForm::PressedFormat() const { return PressedFormatOf(FControls.FormatButtons); }
