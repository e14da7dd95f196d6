#include "U_Data.h"

#include <QAction>
#include <algorithm>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMouseEvent>
#include <QApplication>
#include <QClipboard>
#include <QStatusBar>
#include <QStyle>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "FormatControls.h"
#include "MemoLines.h"
#include "RedMark.h"
#include "IniFile.h"
#include "MainHost.h"
#include "dataFormat.h"

namespace {

constexpr int DesignedWidth = 343;
constexpr int DesignedHeight = 140;
const char* const DataSection = "Data Form";

}  // namespace

TDataForm::TDataForm(TMainHost* mainForm) : TServiceForm(mainForm, TRequestKind::DataSubscription) {
  setWindowTitle("DataForm");
  setFont(QFont("Courier"));
  FControls = CreateFormatWindowControls(this, "Service", QString());
  QVBoxLayout* layout = FControls.Layout;
  AddFormatBar(FControls);
  sbRefresh = AddBarButton(FControls.ToolBar, QStyle::SP_BrowserReload, "Refresh (CTRL+R)", "Repeats the data reading");

  FMemoLines = new TMemoLines(this);
  Memo = new QListView(FControls.Contents);
  Memo->setModel(FMemoLines);
  Memo->setItemDelegate(new TMemoLineDelegate(FMemoLines, Memo));
  Memo->setUniformItemSizes(true);
  Memo->setTextElideMode(Qt::ElideNone);
  Memo->setEditTriggers(QAbstractItemView::NoEditTriggers);
  Memo->setSelectionMode(QAbstractItemView::ExtendedSelection);
  Memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Memo->setToolTip("Right click to refresh");
  Memo->setStatusTip("Right click to refresh");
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
  AddStatusPanels(StatusBar, FPanels, widths, 2);
  layout->addWidget(StatusBar);

  RedMark = CreateRedMark(FControls.Contents);
  SetControls({FPanels[0], FPanels[1]}, RedMark);

  connect(FControls.FormatButtons, &QButtonGroup::idClicked, this, &TDataForm::ToolButtonClick);
  connect(sbRefresh, &QToolButton::clicked, this, &TDataForm::sbRefreshClick);
  connect(FControls.Edit, &QLineEdit::textChanged, this, &TDataForm::eServiceChange);
  FControls.Edit->installEventFilter(this);
  Memo->installEventFilter(this);
  Memo->viewport()->installEventFilter(this);

  setWidget(FControls.Contents);
  FormCreate();
}

TDataForm::~TDataForm() { ReleaseService(); }

void TDataForm::FormCreate() {
  TIniFile& ini = FMain->IniFile();
  resize(ini.ReadInteger(DataSection, "Width", DesignedWidth), ini.ReadInteger(DataSection, "height", DesignedHeight));
  FDefaultAccess = static_cast<TAccessMode>(ini.ReadInteger(DataSection, "Data access", 0));
  Memo->setFont(FMain->ChildFont());
}

void TDataForm::SetService(const QString& text) {
  diag::EntryParts parts = diag::splitEntry(text.toStdString());
  SetFormat(QString::fromStdString(parts.afterBar));
  const QString name = QString::fromStdString(parts.name);
  if (FControls.Edit->text() == name) {
    eServiceChange();  // an edit set to the text it holds reports no change
  } else {
    FControls.Edit->setText(name);
  }
}

void TDataForm::SetFormat(const QString& text) {
  FFormat = SelectFormat(FControls.FormatButtons, QString::fromStdString(diag::dataWindowFormatText(text.toStdString())));
}

void TDataForm::eServiceChange() {
  FServiceName = FControls.Edit->text();
  setWindowTitle("Data for " + FServiceName);
  SetAccessMode(FDefaultAccess);
}

void TDataForm::RequestData() { RequestService(FServiceName.toStdString(), FDataHandler, TRequestKind::SingleRead); }

void TDataForm::ToolButtonClick(int tag) {
  FFormat = tag;
  RequestData();
}

void TDataForm::DataReceived(const char* data, const int* size, bool noLink) {
  const int n = size && *size > 0 ? *size : 0;
  FPanels[0]->setText(TimeOfDay() + ", " + QString::number(n) + " byte(s)");
  if (noLink) {
    FPanels[0]->setText(TimeOfDay() + " Error");
    FMemoLines->Show({});
    return;
  }
  if (n == 0) {
    FPanels[1]->setText("Zero data length");
    FMemoLines->Show({});
    return;
  }
  if (FFormat == diag::kNoFormat) return;
  FMemoLines->Show(diag::DeliveryLines(FFormat, std::string(data, static_cast<std::size_t>(n)), LocaleDecimalSeparator()));
  if (FFormat == diag::kBin) WidenFor(FMemoLines->Line(0));
}

void TDataForm::WidenFor(const QString& firstLine) {
  int wanted = QFontMetrics(font()).horizontalAdvance(firstLine) + 30;
  if (width() < wanted) resize(wanted, height());
}

void TDataForm::CopySelectedLines() {
  QModelIndexList rows = Memo->selectionModel()->selectedRows();
  std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
  QString text;
  for (const QModelIndex& row : rows) text += FMemoLines->Line(row.row()) + "\r\n";
  QApplication::clipboard()->setText(text);
}

bool TDataForm::eventFilter(QObject* watched, QEvent* event) {
  if ((watched == FControls.Edit || watched == Memo) && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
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
  FMain->SetActiveData(nullptr);
  TServiceForm::FormClose(event);
}

QString TDataForm::ContentsText() const { return FMemoLines->Text(); }

QStringList TDataForm::Lines() const {
  QStringList lines;
  for (int row = 0; row < FMemoLines->rowCount(); ++row) lines << FMemoLines->Line(row);
  return lines;
}

QToolButton* TDataForm::FormatButton(int code) const { return FormatButtonOf(FControls.FormatButtons, code); }

int TDataForm::PressedFormat() const { return PressedFormatOf(FControls.FormatButtons); }
