/*
 * Shows the items of a Bex list service (a service list, the server list or a node list) in a list
 * box with a three-panel status bar. The constructor builds the widgets and hands the panels and
 * the red mark to TServiceForm; SetService picks the list kind and the access mode, and deliveries
 * arrive in DataReceived. DataReceived handles a lost link and an empty delivery, parses the
 * items, may remove private ones, shows them (sorted if asked) and passes the server count to the
 * host. Clicking an item, or pressing Enter on it, goes through ChoiceOf to open another list, a
 * command or a data window. A right click reads the list once more.
 */
#include "U_list.h"

#include <QCloseEvent>
#include <QDateTime>
#include <QFrame>
#include <QKeyEvent>
#include <QFontMetrics>
#include "StatusPanel.h"
#include <QListWidget>
#include <QMessageBox>
#include <QMouseEvent>
#include <QStatusBar>
#include <QVBoxLayout>

#include "ListContents.h"
#include "RedMark.h"
#include "IniFile.h"
#include "MainHost.h"

namespace {

constexpr int DesignedWidth = 360;
constexpr int DesignedHeight = 241;
const char* const ListSection = "List Form";
// A node list window reads this service instead of its own name.
const char* const ServerListService = "BIS_BNS/SERVER_LIST";

}  // namespace

TListForm::TListForm(TMainHost* mainForm) : TServiceForm(mainForm, TRequestKind::ListSubscription) {
  setWindowTitle("ListForm");
  FContents = new QWidget(this);
  auto* layout = new QVBoxLayout(FContents);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  ListBox = new QListWidget(FContents);
  ListBox->setUniformItemSizes(true);
  SetHint(ListBox, "|Right click to refresh");
  // Placeholder lines, replaced by the first delivery.
  ListBox->addItems({"", "", "", "", "     Be patient!", "   PROCESSING!"});
  layout->addWidget(ListBox);

  StatusBar = new QStatusBar(FContents);
  StatusBar->setSizeGripEnabled(false);
  const int widths[3] = {120, 100, 50};
  // DataReceived writes the time and size into the first panel and the item count into the third.
  AddStatusPanels(StatusBar, FPanels, widths, {"00:00:00, 99999 byte(s)", "Periodic, 10000 msec", "999 item(s)"});
  layout->addWidget(StatusBar);

  RedMark = CreateRedMark(FContents);
  SetControls({FPanels[0], FPanels[1], FPanels[2]}, RedMark);

  connect(ListBox, &QListWidget::itemClicked, this, [this] { ListBoxClick(); });
  ListBox->installEventFilter(this);
  // Mouse presses land on the viewport, key presses on the list box itself, so both are filtered.
  ListBox->viewport()->installEventFilter(this);

  setWidget(FContents);
  FormCreate();
}

TListForm::~TListForm() {
  // The service is released before the host's active list is cleared.
  ReleaseService();
  if (FMain->IsActive(this)) FMain->SetActiveList(nullptr);
}

void TListForm::FormCreate() {
  TIniFile& ini = FMain->IniFile();
  ListBox->setFont(FMain->ChildFont());
  QSize size(ini.ReadInteger(ListSection, "Width", 0), ini.ReadInteger(ListSection, "height", 0));
  if (size.width() > 0 && size.height() > 0) resize(size);
  else SetDefaultSized();
  // The stored integer is cast straight to TAccessMode; a missing key gives mode 0.
  FDefaultAccess = static_cast<TAccessMode>(ini.ReadInteger(ListSection, "Data Access", 0));
  // A newly created list window becomes the host's active list.
  FMain->SetActiveList(this);
}

QSize TListForm::DefaultSize() const {
  // The list shows a few lines, and the status bar every panel at its width.
  const int line = QFontMetrics(ListBox->font()).lineSpacing();
  // With a line spacing of 15, a frame of 1 and a 20-pixel status bar, the need is 60 + 2 + 20 =
  // 82 pixels high, as wide as the status bar.
  const QSize need(StatusBar->sizeHint().width(), 4 * line + 2 * ListBox->frameWidth() + StatusBar->sizeHint().height());
  return FittedSize({DesignedWidth, DesignedHeight}, need);
}

void TListForm::SetService(const QString& name) {
  setWindowTitle(name);
  FServiceName = name;
  FListKind = ListKindOf(name);
  // The title keeps the given name, while FServiceName switches to the server list, so the
  // "BIS_BNS/" checks in DataReceived apply to node lists too.
  if (FListKind == NodeListKind) FServiceName = ServerListService;
  SetAccessMode(FDefaultAccess);
}

void TListForm::RequestList() {
  // A right-click reread is always a single read, whatever the access mode.
  RequestService(FListKind == NodeListKind ? std::string(ServerListService) : FServiceName.toStdString(), FDataHandler,
                 TRequestKind::SingleRead);
}

void TListForm::SetSorted(bool flag) {
  FSorted = flag;
  // Turning sorting off keeps the current order; only later deliveries come in unsorted.
  if (!flag) return;
  QStringList items = Items();
  SortItems(items);
  ListBox->setUpdatesEnabled(false);
  ListBox->clear();
  ListBox->addItems(items);
  ListBox->setUpdatesEnabled(true);
}

void TListForm::DataReceived(const char* data, const int* size, bool noLink) {
  // A null size counts as zero bytes.
  const int n = size ? *size : 0;
  FLastDelivery = QDateTime::currentDateTime().toString(Qt::ISODateWithMs);
  // Overwritten below on a lost link or an empty delivery.
  FPanels[0]->setText(TimeOfDay() + ", " + QString::number(n) + " byte(s)");
  if (noLink) {
    ListBox->clear();
    FPanels[0]->setText(TimeOfDay() + " Error");
    ListCleared();
    // Name server errors are reported only for services under "BIS_BNS/".
    if (FServiceName.startsWith("BIS_BNS/")) FMain->ReportNameServerError();
    return;
  }
  if (FServiceName.startsWith("BIS_BNS/")) FMain->NameServerReached();
  if (n <= 0) {
    ListBox->clear();
    FPanels[0]->setText("Zero data length");
    ListCleared();
    return;
  }
  QStringList items = ListItemsOf(data, n, FListKind);
  // Node lists are never filtered for private items.
  if (FListKind != NodeListKind &&
      HidesPrivateItems(FMain->HidePrivate(), FListKind, n, FMain->ServerName(), FServiceName)) {
    RemovePrivateItems(items, FMain->PrivateInfo());
  }
  ShowItems(std::move(items));
  FPanels[2]->setText(QString::number(ListBox->count()) + " item(s)");
  // Only a server list updates the host's server count.
  if (FListKind == ServerListKind) FMain->SetServerCount(ListBox->count());
}

void TListForm::ListCleared() {
  // The count of the list as it is now, not of the one before.
  FPanels[2]->setText("0 item(s)");
  if (FListKind == ServerListKind) FMain->SetServerCount(0);
}

void TListForm::ShowItems(QStringList items) {
  if (FSorted) SortItems(items);
  ListBox->setUpdatesEnabled(false);
  ListBox->clear();
  ListBox->addItems(items);
  ListBox->setUpdatesEnabled(true);
}

void TListForm::ListBoxClick() {
  // Clicks while a key is held down (FKeyDown) do nothing; Enter clears the flag in
  // ListBoxKeyPress first, so it still opens the item.
  if (FKeyDown) return;
  QListWidgetItem* selected = ListBox->currentItem();
  // Only a current item that is also selected is acted on.
  if (!selected || !selected->isSelected()) return;
  TItemChoice choice = ChoiceOf(selected->text(), FListKind);
  switch (choice.kind) {
    case TItemChoice::ServiceList:
      FMain->SetServerName(choice.text);
      // Choosing a server makes it the host's server and opens its list, so "X" opens
      // "X/SERVICE_LIST".
      FMain->OpenChild(choice.text + "/SERVICE_LIST", ChildKind::List);
      break;
    case TItemChoice::RpcRefused:
      QMessageBox::critical(this, FMain->Title(), "This service could not be called directly!",
                            QMessageBox::Ok);
      break;
    case TItemChoice::CommandWindow:
      FMain->OpenChild(choice.text, ChildKind::Command);
      break;
    case TItemChoice::DataWindow:
      FMain->OpenChild(choice.text, ChildKind::Data);
      break;
    case TItemChoice::Nothing:
      break;
  }
}

bool TListForm::eventFilter(QObject* watched, QEvent* event) {
  if (watched == ListBox && event->type() == QEvent::KeyPress) return ListBoxKeyDown(static_cast<QKeyEvent*>(event));
  if (watched == ListBox && event->type() == QEvent::KeyRelease) {
    ListBoxKeyUp(static_cast<QKeyEvent*>(event));
    // Key releases and mouse presses are never consumed; the list box still handles them.
    return false;
  }
  if (watched == ListBox->viewport() && event->type() == QEvent::MouseButtonPress) {
    ListBoxMouseDown(static_cast<QMouseEvent*>(event));
    return false;
  }
  return TServiceForm::eventFilter(watched, event);
}

bool TListForm::ListBoxKeyDown(QKeyEvent* event) {
  // FormKeyPress gets the first chance at every key.
  if (FormKeyPress(event)) return true;
  FKeyDown = true;
  // Any other key sets FKeyDown and passes on to the list box.
  if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter) return false;
  ListBoxKeyPress();
  return true;
}

void TListForm::ListBoxKeyUp(QKeyEvent* event) {
  // Auto-repeat releases are ignored, so a held key keeps the flag set.
  if (!event->isAutoRepeat()) FKeyDown = false;
}

void TListForm::ListBoxKeyPress() {
  FKeyDown = false;
  ListBoxClick();
}

void TListForm::ListBoxMouseDown(QMouseEvent* event) {
  if (event->button() == Qt::RightButton) RequestList();
}

void TListForm::FormActivate() { FMain->SetActiveList(this); }

void TListForm::FormDeactivate() {
  if (FMain->IsActive(this)) FMain->SetActiveList(nullptr);
}

void TListForm::FormClose(QCloseEvent* event) {
  FMain->SetActiveList(nullptr);
  // With FKeepOpen the window is minimized instead of closed; the active list is cleared either
  // way.
  if (FKeepOpen) {
    event->ignore();
    showMinimized();
    return;
  }
  TServiceForm::FormClose(event);
}

QStringList TListForm::Items() const {
  QStringList items;
  items.reserve(ListBox->count());
  for (int i = 0; i < ListBox->count(); ++i) items << ListBox->item(i)->text();
  return items;
}

QList<QStringList> TListForm::CsvRows() const {
  QList<QStringList> rows{{"time", "service", "value"}};
  // Each row carries the time of the last delivery and the window title, which for a node list is
  // the name given to SetService.
  for (const QString& item : Items()) rows << QStringList{FLastDelivery, windowTitle(), item};
  return rows;
}

QString TListForm::ContentsText() const {
  QString text;
  // Every line, the last one included, ends in CR LF.
  for (int i = 0; i < ListBox->count(); ++i) text += ListBox->item(i)->text() + "\r\n";
  return text;
}
