// Menu and action texts are the system's own, kept letter for letter with their misspellings ("&Windos"): operators know them.
#include "U_main.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFontDialog>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMenuBar>
#include <QMessageBox>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

#include <cstdio>
#include <memory>

#include "Bex.h"
#include "ConditionPanel.h"
#include "CsvExport.h"
#include "ExtrasMenu.h"
#include "FixedFont.h"
#include "TestServerWatch.h"
#include "WindowPlacement.h"
#include "StatusPanel.h"
#include "TestServers.h"
#include "bexConfig.h"
#include "commandPacking.h"
#include "U_Data.h"
#include "U_comd.h"
#include "U_list.h"

namespace {

// Geometry of the main window when the settings file has none: left 192, top 107, 870 wide, 640
// high. LoadSettings also takes its size alone when a stored width or height is zero or negative.
const QRect DesignedBounds(192, 107, 870, 640);
const char* const General = "General";
// The service of the first window, opened by the first idle tick. CloseAllExecute leaves a list on
// this service open.
const char* const ServerListService = "BIS_BNS/SERVER_LIST";
// QueryExecute opens a subscribed list on this service and then sends the query text to
// QueryService, so the answer arrives as a delivery to that list.
const char* const QueryAnswerService = "BIS_BNS/SERVICE_INFO/RpcOut";
const char* const QueryService = "BIS_BNS/SERVICE_INFO/RpcIn";
// Program started by the Test Server button when the settings name none; TestServerStartExecute
// replaces it with a file the user picks.
const char* const DefaultTestServer = "bex_testserver";
// Milliseconds given to TestServers::CloseAll when the tool closes.
constexpr int TestServerCloseLimitMs = 3000;
// Period of the timer that stands in for an idle event; UpdateActions and the red marks run at
// most this often.
constexpr int IdleIntervalMs = 100;
// SetRefreshPeriodExecute raises any smaller number to this, in milliseconds.
constexpr int LeastRefreshPeriod = 1000;
// The keys of the tool's own conditions.
const char* const NameServerCondition = "name server";
const char* const TestServerCondition = "test server";
const char* const SettingsCondition = "settings";

// The long part of a hint ("Short|Long"), shown in status panel 0.
QString longHint(const QString& hint) {
  // For "Servers|Creates list of available servers" this gives "Creates list of available
  // servers"; a hint without '|' is returned whole, so it serves as both parts.
  int bar = hint.indexOf('|');
  return bar < 0 ? hint : hint.mid(bar + 1);
}
// The same hint gives "Servers", used as the tool tip.
QString shortHint(const QString& hint) {
  int bar = hint.indexOf('|');
  return bar < 0 ? hint : hint.left(bar);
}

}  // namespace

// For an executable /opt/diag/bexdiag this gives /opt/diag/bexdiag.INI; completeBaseName drops
// only the last suffix, so tool.exe gives tool.INI.
QString TMainForm::DefaultIniFileName() {
  QFileInfo exe(QCoreApplication::applicationFilePath());
  return exe.absolutePath() + "/" + exe.completeBaseName() + ".INI";
}

// Order matters: the extras menu must exist before CreateActions copies its actions. Actions must
// exist before the menus and tool bars look them up by name. The tool buttons and status panels
// must exist before FormCreate, whose LoadSettings and SetServerName write to them.
TMainForm::TMainForm(const QString& iniFileName, QWidget* parent) : QMainWindow(parent) {
  setWindowTitle("Bex Diagnostics Tool  v1.0");
  FMdiArea = new QMdiArea(this);
  FMdiArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  FMdiArea->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setCentralWidget(FMdiArea);
  // Each change of the active sub-window runs ActivationChanged, which pairs FormDeactivate of the
  // old child with FormActivate of the new one.
  connect(FMdiArea, &QMdiArea::subWindowActivated, this, &TMainForm::ActivationChanged);

  FOpenDialog = new QFileDialog(this, "Test Server Filename");
  // Programs here have no extension: a filter on one would show an empty folder.
  FOpenDialog->setNameFilters({"Programs (*)", "Exe files (*.exe)"});
  // No default extension: programs here have none, and one added to the chosen name would name a
  // file that is not there.
  FOpenDialog->setFileMode(QFileDialog::ExistingFile);
  FOpenDialog->setOption(QFileDialog::DontUseNativeDialog);

  // The first callback makes open data windows read again when the extras change; the second
  // exports the active window as CSV.
  FExtrasMenu = new TExtrasMenu(FExtras, [this] { ExtrasChanged(); }, [this] { ExportCsvExecute(); }, this);
  // The watch gets a function that, each time it is called, collects the lines of every open
  // server-list window.
  FTestServerWatch = new TTestServerWatch(
      [this] {
        QStringList entries;
        for (TChildForm* child : Children()) {
          auto* list = qobject_cast<TListForm*>(child);
          if (list && list->ListKind() == ServerListKind) entries << list->Items();
        }
        return entries;
      },
      this);
  // A test server that ended at once is shown in panel 0 and held as a condition until one comes
  // up; the number argument is not used.
  connect(FTestServerWatch, &TTestServerWatch::EndedAtOnce, this, [this](int, const QString& text) {
    ShowMessage(text);
    BeginCondition(TestServerCondition, text);
  });
  connect(FTestServerWatch, &TTestServerWatch::CameUp, this, [this](int) { EndCondition(TestServerCondition); });
  CreateActions();
  CreateMenus();
  CreateToolBars();
  CreateStatusBar();
  // Created here, after the widgets and before FormCreate, which reads it through LoadSettings.
  FIniFile = std::make_unique<TIniFile>(iniFileName);
  FormCreate();
}

// Disconnected first, so deleting the children below cannot run ActivationChanged and call
// FormActivate or FormDeactivate on windows being destroyed.
TMainForm::~TMainForm() {
  disconnect(FMdiArea, nullptr, this, nullptr);
  // Children go before the fields they read, also those closed and waiting to be deleted.
  for (TChildForm* child : findChildren<TChildForm*>()) delete child;
}

// ---- creation, settings, closing

void TMainForm::FormCreate() {
  // Courier at the main window's point size; LoadSettings may then replace its family and size.
  FChildFont = diag::CourierFont(font().pointSize());
  LoadSettings();
  // Service and client list windows are built from this name, for example "BIS_BNS/SERVICE_LIST";
  // panel 1 shows it.
  SetServerName("BIS_BNS");
  // The first AppIdle call opens the server list, after the event loop has started.
  FFirstIdle = true;
  // Applies the state LoadSettings left on the button; with no children yet this only updates the
  // actions.
  SetHidePrivate(tbHide->isChecked());
  FSorted = tbSorted->isChecked();
  // Installed last, so the first idle call finds every widget and setting in place.
  InstallIdleHandler();
}

void TMainForm::LoadSettings() {
  TIniFile& ini = *FIniFile;
  // Each of the four values falls back on its own to the designed one.
  QRect bounds(ini.ReadInteger(General, "Left", DesignedBounds.x()), ini.ReadInteger(General, "Top", DesignedBounds.y()),
               ini.ReadInteger(General, "Width", DesignedBounds.width()),
               ini.ReadInteger(General, "Height", DesignedBounds.height()));
  if (bounds.width() <= 0 || bounds.height() <= 0) bounds.setSize(DesignedBounds.size());  // not a size
  // Stored on another screen, or larger than this one: kept within what this screen has free.
  QScreen* screen = QGuiApplication::screenAt(bounds.center());
  // A centre on no screen falls back to the primary screen; with no screen at all the bounds are
  // used unclamped.
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (screen) bounds = diag::ClampedTo(bounds, screen->availableGeometry());
  setGeometry(bounds);
  // Every key of this section is one entry; empty keys are dropped.
  FPrivateInfo = ini.ReadSection("Server Private Info");
  FPrivateInfo.removeAll(QString());
  FChildFont.setFamily(ini.ReadString(General, "Font Name", FChildFont.family()));
  int size = ini.ReadInteger(General, "Font Size", FChildFont.pointSize());
  // A stored 0 or 500 leaves the default point size.
  if (size > 0 && size <= 200) FChildFont.setPointSize(size);  // a size Qt cannot use keeps the default
  // Taken as stored; only SetRefreshPeriodExecute raises small values to LeastRefreshPeriod.
  FRefreshPeriod = ini.ReadInteger(General, "Refresh Period", 5000);
  FTestServerName = ini.ReadString(General, "Test Server Name", DefaultTestServer);
  SetHidePrivate(ini.ReadBool(General, "Hide Private Info", true));
  // setChecked does not emit clicked, so SetSortedFlagExecute is called by hand to copy the button
  // into FSorted and the open lists.
  tbSorted->setChecked(ini.ReadBool(General, "Sorted", false));
  SetSortedFlagExecute();
  FExtrasMenu->Load(ini);
}

void TMainForm::SaveSettings() {
  TIniFile& ini = *FIniFile;
  QRect bounds = geometry();
  // Each write is placed before "&& written", so every key is still written after an earlier one
  // failed; written ends false if any one failed.
  bool written = ini.WriteInteger(General, "Width", bounds.width());
  written = ini.WriteInteger(General, "Height", bounds.height()) && written;
  written = ini.WriteInteger(General, "Left", bounds.x()) && written;
  written = ini.WriteInteger(General, "Top", bounds.y()) && written;
  written = ini.WriteString(General, "Font Name", FChildFont.family()) && written;
  written = ini.WriteInteger(General, "Font Size", FChildFont.pointSize()) && written;
  written = ini.WriteInteger(General, "Refresh Period", FRefreshPeriod) && written;
  written = ini.WriteString(General, "Test Server Name", FTestServerName) && written;
  written = ini.WriteBool(General, "Hide Private Info", FHidePrivate) && written;
  written = ini.WriteBool(General, "Sorted", FSorted) && written;
  written = FExtrasMenu->Save(ini) && written;
  // No message box: SaveSettings runs while the tool closes.
  if (!written) ReportSettingsNotWritten(false);
  else SettingsWritten();
}

void TMainForm::ReportSettingsNotWritten(bool ask) {
  // Reset by SettingsWritten, so after a good write the next failure is reported again.
  if (FSettingsReported) return;  // once: every later write fails alike
  FSettingsReported = true;
  const QString text = "The settings cannot be written to " + FIniFile->FileName() + ": " + FIniFile->LastError();
  BeginCondition(SettingsCondition, text);
  // Also written to stderr, so the failure is seen even when the window is gone a moment later.
  std::fprintf(stderr, "bexdiag: %s\n", qPrintable(text));
  std::fflush(stderr);
  ShowMessage(text);
  // A box only for a person's own act; the tool closing (also by a signal) does not wait for one.
  if (ask) QMessageBox::warning(this, windowTitle(), text, QMessageBox::Ok);
}

void TMainForm::SettingsWritten() {
  EndCondition(SettingsCondition);
  FSettingsReported = false;  // a later failure is a new one
}

void TMainForm::ShowMessage(const QString& text) { FStatusPanels[0]->setText(text); }

void TMainForm::BeginCondition(const QString& key, const QString& text) { FConditions->Begin(key, text); }

void TMainForm::EndCondition(const QString& key) { FConditions->End(key); }

// Empty while the condition panel is hidden.
QString TMainForm::Conditions() const { return FConditions->isHidden() ? QString() : FConditions->text(); }

void TMainForm::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // Runs after the base class has shown the window, so the window's real geometry is known.
  diag::KeepOnScreen(this);
}

void TMainForm::closeEvent(QCloseEvent* event) {
  // The close is always accepted; FormClose runs the saving and shutdown.
  FormClose();
  event->accept();
}

void TMainForm::FormClose() {
  // Closing can arrive more than once, through Exit and through closeEvent; settings are saved and
  // test servers stopped only the first time.
  if (FClosed) return;
  FClosed = true;
  // Saved while the main geometry and every field are still as the user left them, before the
  // sub-windows close.
  SaveSettings();
  FMdiArea->closeAllSubWindows();
  // Stops test servers started under the current name, waiting at most TestServerCloseLimitMs.
  TestServers::CloseAll(FTestServerName, TestServerCloseLimitMs);
}

// ---- actions, menus, tool bars, status bar

namespace {

// One entry of the action list.
struct ActionEntry {
  // Object name of the action and its key in FActions.
  const char* name;
  // Stored as the action's "category" property.
  const char* category;
  // Text of the action where it is added directly; AddMenuItem gives menu items captions of their
  // own.
  const char* caption;
  const char* hint;  // "Short|Long", or empty
  void (TMainForm::*handler)();  // none: the action does nothing
  // Subscribe, Periodic, Disconnect and CloseAll start disabled; UpdateDataActions and OpenChild
  // enable them once there is a window.
  bool enabledAtStart;
};

// Order gives the order of FActions insertion only; menus and tool bars pick actions by name.
const ActionEntry ActionList[] = {
    {"NewServerList", "Bex", "NewServerList", "Servers|Creates list of available servers",
     &TMainForm::NewServerListExecute, true},
    {"NewServiceList", "Bex", "NewServiceList", "Services|Creates a list of available services",
     &TMainForm::NewServiceListExecute, true},
    {"NewClientList", "Bex", "NewClientList", "Clients|Creates list of server clients",
     &TMainForm::NewClientListExecute, true},
    {"AllServiceseList", "Bex", "AllServiceseList",
     "All System Services|Creates a list of ALL available services in the system", nullptr, true},
    {"AllNodeList", "Bex", "AllNodeList", "All nodes|Creates a list of all nodes in the system",
     &TMainForm::AllNodeListExecute, true},
    {"Query", "Bex", "Query", "Query|Executes the query to BNS", &TMainForm::QueryExecute, true},
    {"Exit", "Bex", "Exit", "Exit|Exit the program", &TMainForm::ExitExecute, true},
    {"CopyToClipboard", "Edit", "CopyToClipboard", "Copy To Clipboard|Copies the window contents to the clipboard",
     &TMainForm::CopyToClipboardExecute, true},
    {"Subscribe", "DataAccess", "Subscribe", "Subscribe|Performs Subscribtion to to the service",
     &TMainForm::SubscribeExecute, false},
    {"Periodic", "DataAccess", "Periodic", "Periodic|Sets Periodic Refresh of service", &TMainForm::PeriodicExecute,
     false},
    {"Disconnect", "DataAccess", "Disconnect", "Risconnect|Disconnects from Service", &TMainForm::DisconnectExecute,
     false},
    {"Refresh", "DataAccess", "Refresh", "Refresh|Refreshes the information in the current window",
     &TMainForm::RefreshExecute, true},
    {"Arrange", "Window", "&Arrange", "Arrange", &TMainForm::ArrangeExecute, true},
    {"Cascade", "Window", "&Cascade", "Cascade", &TMainForm::CascadeExecute, true},
    {"MinimizeAll", "Window", "&Minimize All", "Minimize All", &TMainForm::MinimizeAllExecute, true},
    {"TileHorizontally", "Window", "Tile &Horizontally", "Tile Horizontally", &TMainForm::TileHorizontallyExecute,
     true},
    {"TileVertically", "Window", "&Tile Vertically", "Tile Vertically", &TMainForm::TileVerticallyExecute, true},
    {"CloseAll", "Window", "CloseAll", "Close All", &TMainForm::CloseAllExecute, false},
    {"HidePrivateInfo", "Misc", "HidePrivateInfo", "Hide|Hides Server private information",
     &TMainForm::HidePrivateInfoExecute, true},
    {"SetSortedFlag", "Misc", "SetSortedFlag", "Sort/Unsort|Turnes On/Off items Sorting",
     &TMainForm::SetSortedFlagExecute, true},
    {"TakeAsDefault", "Misc", "Take As Default", "Take as Default|Takes current form settings as a defaults",
     &TMainForm::TakeAsDefaultExecute, true},
    {"SetFont", "Misc", "SetFont", "Set Font|Sets font properties for new child windows", &TMainForm::SetFontExecute,
     true},
    {"RestoreDefFont", "Misc", "RestoreDefFont", "", &TMainForm::RestoreDefFontExecute, true},
    {"SetRefreshPeriod", "Misc", "SetRefreshPeriod",
     "Set Refresh Period|Sets the refresh period for the Refreshed data acess mode",
     &TMainForm::SetRefreshPeriodExecute, true},
    {"TestServerStart", "Test Server", "TestServerStart", "Test Server start|Starts new test server",
     &TMainForm::TestServerStartExecute, true},
};


}  // namespace

void TMainForm::CreateActions() {
  for (const ActionEntry& entry : ActionList) {
    auto* action = new QAction(entry.caption, this);
    action->setObjectName(entry.name);
    action->setProperty("category", entry.category);
    const QString hint = entry.hint;
    // An empty hint leaves both tool tip and status tip unset.
    if (!hint.isEmpty()) {
      action->setToolTip(shortHint(hint));
      action->setStatusTip(longHint(hint));
    }
    // An entry without a handler gets an action that triggers nothing.
    if (entry.handler) connect(action, &QAction::triggered, this, entry.handler);
    action->setEnabled(entry.enabledAtStart);
    FActions.insert(entry.name, action);
  }
  // The access mode of the active window shows as the checked one of the three.
  FAccessGroup = new QActionGroup(this);
  // ExclusiveOptional allows no action checked, which ShowAccessMode needs when no window is
  // active.
  FAccessGroup->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
  for (const char* name : {"Subscribe", "Periodic", "Disconnect"}) {
    FActions[name]->setCheckable(true);
    FAccessGroup->addAction(FActions[name]);
  }
  // Extras actions are added by their object names, so they can be looked up like the listed ones.
  for (QAction* action : FExtrasMenu->Actions()) FActions.insert(action->objectName(), action);
}

// Each menu item is a new action with its own caption that triggers the given one and follows its
// enabled state. Its checked state is not followed here; UpdateActions copies it for the items in
// FMenuChecks.
void TMainForm::AddMenuItem(QMenu* menu, const QString& caption, QAction* action) {
  QAction* item = menu->addAction(caption);
  item->setStatusTip(action ? action->statusTip() : QString());
  // Such an item stays enabled with an empty status tip.
  if (!action) return;  // an item without an action does nothing
  item->setEnabled(action->isEnabled());
  connect(item, &QAction::triggered, action, &QAction::trigger);
  connect(action, &QAction::changed, item, [item, action] { item->setEnabled(action->isEnabled()); });
}

void TMainForm::CreateMenus() {
  QMenu* bex = menuBar()->addMenu("&Bex");
  AddMenuItem(bex, "Server List", FActions["NewServerList"]);
  AddMenuItem(bex, "Service List", FActions["NewServiceList"]);
  AddMenuItem(bex, "Client List", FActions["NewClientList"]);
  AddMenuItem(bex, "All Serviceses List", FActions["AllServiceseList"]);
  AddMenuItem(bex, "All NodeList", FActions["AllNodeList"]);
  AddMenuItem(bex, "Execute BNS Query", FActions["Query"]);
  bex->addSeparator();
  AddMenuItem(bex, "Exit", FActions["Exit"]);

  QMenu* edit = menuBar()->addMenu("&Edit");
  // An item without an action, so choosing it does nothing.
  AddMenuItem(edit, "Copy All", nullptr);

  QMenu* access = menuBar()->addMenu("&Data Access");
  // The access actions are added themselves, so their checks from FAccessGroup show in the menu.
  access->addAction(FActions["Subscribe"]);
  access->addAction(FActions["Periodic"]);
  access->addAction(FActions["Disconnect"]);
  access->addSeparator();
  access->addAction(FActions["Refresh"]);

  QMenu* windows = menuBar()->addMenu("&Windos");
  for (const char* name : {"Arrange", "Cascade", "TileHorizontally", "TileVertically", "CloseAll"})
    windows->addAction(FActions[name]);

  QMenu* misc = menuBar()->addMenu("&Misc");
  AddMenuItem(misc, "Hide Server Private Info", FActions["HidePrivateInfo"]);
  misc->addSeparator();
  AddMenuItem(misc, "Sorted", FActions["SetSortedFlag"]);
  misc->addSeparator();
  AddMenuItem(misc, "Take As Default", FActions["TakeAsDefault"]);
  misc->addSeparator();
  AddMenuItem(misc, "Set Font", FActions["SetFont"]);
  AddMenuItem(misc, "Restore Default Font", FActions["RestoreDefFont"]);
  misc->addSeparator();
  AddMenuItem(misc, "Set Refresh Period", FActions["SetRefreshPeriod"]);
  misc->addSeparator();
  FExtrasMenu->AddTo(misc);
  // Separators are actions too: item 0 is Hide Server Private Info, item 1 a separator, item 2
  // Sorted.
  QList<QAction*> items = misc->actions();
  items[0]->setCheckable(true);
  items[2]->setCheckable(true);
  // UpdateActions sets these two items checked from tbHide and tbSorted.
  FMenuChecks.insert(items[0], FActions["HidePrivateInfo"]);
  FMenuChecks.insert(items[2], FActions["SetSortedFlag"]);
}

void TMainForm::CreateToolBars() {
  auto bar = [this](const QString& name) {
    QToolBar* toolBar = addToolBar(name);
    toolBar->setObjectName(name);
    return toolBar;
  };
  // A check button that runs its action after it has been pressed or released by the click; the
  // action reads the button.
  auto checkButton = [](QToolBar* toolBar, QAction* action, bool checked) {
    auto* button = new QToolButton(toolBar);
    button->setText(action->text());
    button->setToolTip(action->toolTip());
    button->setStatusTip(action->statusTip());
    button->setCheckable(true);
    button->setChecked(checked);
    QObject::connect(button, &QToolButton::clicked, action, &QAction::trigger);
    toolBar->addWidget(button);
    return button;
  };

  bar("ExitBar")->addAction(FActions["Exit"]);

  QToolBar* lists = bar("ListBar");
  for (const char* name : {"NewServerList", "NewServiceList", "NewClientList", "AllNodeList"})
    lists->addAction(FActions[name]);
  lists->addSeparator();
  lists->addAction(FActions["Query"]);
  lists->widgetForAction(FActions["Query"])->setObjectName("tbQuery");
  // Starts as "*"; QueryExecute asks for confirmation before sending "*" when more than 50 servers
  // are known.
  eQuery = new QLineEdit("*", lists);
  eQuery->setObjectName("eQuery");
  eQuery->setFixedWidth(140);
  // eventFilter passes its key presses to eQueryKeyPress, so Enter runs the query.
  eQuery->installEventFilter(this);
  lists->addWidget(eQuery);

  // With captions instead of pictures the bars do not fit one row.
  addToolBarBreak();
  bar("TestServerBar")->addAction(FActions["TestServerStart"]);
  bar("EditBar")->addAction(FActions["CopyToClipboard"]);

  QToolBar* access = bar("DataAccessBar");
  for (const char* name : {"Subscribe", "Periodic", "Disconnect"}) access->addAction(FActions[name]);
  access->addSeparator();
  access->addAction(FActions["Refresh"]);

  addToolBarBreak();
  QToolBar* windows = bar("WindowBar");
  for (const char* name : {"Cascade", "TileHorizontally", "TileVertically", "CloseAll"})
    windows->addAction(FActions[name]);

  QToolBar* misc = bar("MiscBar");
  // Starts checked; LoadSettings then sets the stored value through SetHidePrivate.
  tbHide = checkButton(misc, FActions["HidePrivateInfo"], true);
  tbHide->setObjectName("tbHide");
  tbHide->setToolTip("Hide/Unhide");
  tbHide->setStatusTip("Hides or Shows Server private information");
  misc->addSeparator();
  tbSorted = checkButton(misc, FActions["SetSortedFlag"], false);
  tbSorted->setObjectName("tbSorted");
  misc->addSeparator();
  misc->addAction(FActions["TakeAsDefault"]);
  misc->addSeparator();
  misc->addAction(FActions["SetFont"]);
  // The cast gives null if the action's widget is no tool button; then no name is set.
  tbSetFont = qobject_cast<QToolButton*>(misc->widgetForAction(FActions["SetFont"]));
  if (tbSetFont) tbSetFont->setObjectName("tbSetFont");
}

void TMainForm::CreateStatusBar() {
  const int widths[2] = {300, 50};
  // Panel 1 takes the rest, so that a long server name is cut only in a narrow window.
  TChildForm::AddStatusPanels(statusBar(), FStatusPanels, widths, {QString(), "TESTSERVER_0"});
  // The condition panel is a permanent widget with stretch 2 at the right of the status bar.
  FConditions = new TConditionPanel(statusBar());
  statusBar()->addPermanentWidget(FConditions, 2);
}

bool TMainForm::event(QEvent* event) {
  // Consumed here, so the status bar's own temporary message does not also show the tip.
  if (event->type() == QEvent::StatusTip) {  // the long part of hints goes to panel 0
    FStatusPanels[0]->setText(static_cast<QStatusTipEvent*>(event)->tip());
    return true;
  }
  return QMainWindow::event(event);
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
  if (watched == eQuery && event->type() == QEvent::KeyPress) return eQueryKeyPress(static_cast<QKeyEvent*>(event));
  return QMainWindow::eventFilter(watched, event);
}

bool TMainForm::eQueryKeyPress(QKeyEvent* event) {
  // Return and keypad Enter run the query; any other key returns false and reaches the line edit.
  if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter) return false;
  QueryExecute();
  return true;
}

QString TMainForm::StatusPanel(int index) const {
  // Only panels 0 and 1 can be read; any other index gives an empty string.
  return index >= 0 && index < 2 ? FStatusPanels[index]->text() : QString();
}

// Runs on every idle tick, so enabled states and checks follow the windows within IdleIntervalMs.
void TMainForm::UpdateActions() {
  bool children = !FMdiArea->subWindowList().isEmpty();
  for (const char* name : {"Arrange", "Cascade", "MinimizeAll", "TileHorizontally", "TileVertically"})
    FActions[name]->setEnabled(children);
  FActions["CloseAll"]->setEnabled(FActions["TileHorizontally"]->isEnabled());  // Refresh's update handler
  for (auto it = FMenuChecks.begin(); it != FMenuChecks.end(); ++it) {
    // FMenuChecks has two entries, so any item not for HidePrivateInfo is the Sorted item.
    QToolButton* button = it.value() == FActions["HidePrivateInfo"] ? tbHide : tbSorted;
    it.key()->setChecked(button->isChecked());
  }
  ShowAccessMode();
}

void TMainForm::ShowAccessMode() {
  // A data window wins over a list; with neither, no access action is checked.
  const TChildForm* active = FActiveData ? FActiveData.data() : static_cast<TChildForm*>(FActiveList.data());
  QAction* checked = nullptr;
  if (active) {
    switch (active->AccessMode()) {
      case TAccessMode::Subscribed: checked = FActions["Subscribe"]; break;
      case TAccessMode::Periodic: checked = FActions["Periodic"]; break;
      // Any mode other than Subscribed or Periodic shows as Disconnect.
      default: checked = FActions["Disconnect"]; break;
    }
  }
  for (QAction* action : FAccessGroup->actions()) action->setChecked(action == checked);
}

// ---- children

QList<TChildForm*> TMainForm::Children() const {
  // Sub-windows that are not TChildForm are left out.
  QList<TChildForm*> children;
  for (QMdiSubWindow* window : FMdiArea->subWindowList()) {
    if (auto* child = qobject_cast<TChildForm*>(window)) children << child;
  }
  return children;
}

// An open window whose title equals text is brought forward instead of a second one being made,
// whatever kind was asked for; an open server list also reads again.
TChildForm* TMainForm::OpenChild(const QString& text, ChildKind kind) {
  for (TChildForm* child : Children()) {
    if (child->windowTitle() != text) continue;
    if (child->isMinimized()) child->showNormal();
    FMdiArea->setActiveSubWindow(child);
    child->raise();
    auto* list = qobject_cast<TListForm*>(child);
    if (list && list->ListKind() == ServerListKind) list->RequestList();
    return child;
  }

  TChildForm* child = nullptr;
  switch (kind) {
    case ChildKind::List: {
      auto* list = new TListForm(this);
      FMdiArea->addSubWindow(list);
      list->SetService(text);
      list->SetSorted(FSorted);
      child = list;
      break;
    }
    // A query answer is a subscribed list that receives only changes, is kept open, and is of the
    // service-list kind.
    case ChildKind::Query: {
      auto* list = new TListForm(this);
      FMdiArea->addSubWindow(list);
      list->SetDefaultAccess(TAccessMode::Subscribed);
      list->SetSubscribeType(TRequestKind::ChangesOnly);
      list->SetService(text);
      list->SetSorted(FSorted);
      list->SetListKind(ServiceListKind);
      list->SetKeepOpen(true);
      child = list;
      break;
    }
    case ChildKind::Data: {
      auto* data = new TDataForm(this);
      FMdiArea->addSubWindow(data);
      data->SetService(text);
      child = data;
      break;
    }
    case ChildKind::Command: {
      auto* command = new TComdForm(this);
      FMdiArea->addSubWindow(command);
      command->SetService(text);
      child = command;
      break;
    }
    // An unknown kind makes nothing and returns nullptr.
    default:
      break;
  }
  if (!child) return nullptr;
  child->show();
  // Placed after show, so the window's shown size is used.
  diag::PlaceInside(FMdiArea, child);
  FMdiArea->setActiveSubWindow(child);
  FActions["CloseAll"]->setEnabled(true);
  return child;
}

void TMainForm::ActivationChanged(QMdiSubWindow* window) {
  auto* next = qobject_cast<TChildForm*>(window);
  // The same window again runs neither handler; a null window, as when the last one closes, only
  // deactivates the previous one.
  if (next == FLastActive) return;
  if (FLastActive) FLastActive->FormDeactivate();
  FLastActive = next;
  if (next) next->FormActivate();
}

void TMainForm::ForgetChild(TChildForm* window) {
  // Clears each pointer that names a window going away; SetActiveData also updates the data
  // actions.
  if (FLastActive == window) FLastActive = nullptr;
  if (FActiveData == window) SetActiveData(nullptr);
  if (FActiveCommand == window) FActiveCommand = nullptr;
}

TListForm* TMainForm::ActiveList() const { return FActiveList; }

bool TMainForm::IsActive(const TChildForm* window) const {
  // A null window is never active.
  return window && (FActiveData == window || FActiveList == window || FActiveCommand == window);
}

void TMainForm::SetActiveList(TListForm* window) {
  FActiveList = window;
  UpdateDataActions(false);
}

void TMainForm::SetActiveData(TChildForm* window) {
  FActiveData = window;
  UpdateDataActions(false);
}

void TMainForm::SetActiveCommand(TChildForm* window) { FActiveCommand = window; }

void TMainForm::SetServerName(const QString& name) {
  FServerName = name;
  FStatusPanels[1]->setText(name);
}

// Read only by QueryExecute for the warning on "*".
void TMainForm::SetServerCount(int count) { FServerCount = count; }

void TMainForm::SetHidePrivate(bool flag) {
  // Every open list reads again so the new setting applies to its lines, and the button is kept in
  // step.
  FHidePrivate = flag;
  tbHide->setChecked(flag);
  for (TChildForm* child : Children()) {
    if (auto* list = qobject_cast<TListForm*>(child)) list->RequestList();
  }
  UpdateActions();
}

void TMainForm::UpdateDataActions(bool disable) {
  // With disable true all four stay off; otherwise they are on while a data or list window is
  // active.
  bool enable = (FActiveData || FActiveList) && !disable;
  for (const char* name : {"Subscribe", "Periodic", "Disconnect", "Refresh"}) FActions[name]->setEnabled(enable);
  ShowAccessMode();
}

// ---- idle

void TMainForm::InstallIdleHandler() {
  // Qt has no idle event; a short timer, which runs only when the event loop has handled what was
  // waiting, stands for it.
  auto* idle = new QTimer(this);
  idle->setInterval(IdleIntervalMs);
  connect(idle, &QTimer::timeout, this, &TMainForm::AppIdle);
  idle->start();
  // A zero-delay call runs the first idle work as soon as the event loop starts, not after the
  // first interval.
  QTimer::singleShot(0, this, &TMainForm::AppIdle);
}

void TMainForm::AppIdle() {
  if (FFirstIdle) {
    FFirstIdle = false;
    NewServerListExecute();
  }
  UpdateActions();
  // With no sub-window the data actions go off and no red marks are updated.
  if (FMdiArea->subWindowList().isEmpty()) {
    UpdateDataActions(true);
    return;
  }
  // The mark shows while a window's status text contains "Error", matched with its case.
  for (TChildForm* child : Children()) child->ShowRedMark(child->StatusText().contains("Error"));
}

// ---- action handlers

void TMainForm::NewServerListExecute() { OpenChild(ServerListService, ChildKind::List); }
void TMainForm::NewServiceListExecute() { OpenChild(FServerName + "/SERVICE_LIST", ChildKind::List); }
void TMainForm::NewClientListExecute() { OpenChild(FServerName + "/CLIENT_LIST", ChildKind::List); }
void TMainForm::AllNodeListExecute() { OpenChild("BIS_BNS/NODE_LIST", ChildKind::List); }

// The answer window is opened before the query goes out, so it is subscribed when the answer
// arrives.
void TMainForm::QueryExecute() {
  const QString query = eQuery->text();
  if (FServerCount > 50 && query == "*") {
    auto answer = QMessageBox::question(this, windowTitle(), "This could take long time! Continue?",
                                        QMessageBox::Yes | QMessageBox::No);
    if (answer != QMessageBox::Yes) return;
  }
  OpenChild(QueryAnswerService, ChildKind::Query);
  std::string bytes = query.toStdString();
  // The text is sent with a trailing zero byte: "*" goes out as two bytes.
  bytes.push_back('\0');
  BexCommandAsync(QueryService, std::move(bytes));
}

// close runs closeEvent and so FormClose.
void TMainForm::ExitExecute() { close(); }

void TMainForm::CopyToClipboardExecute() {
  // A data window wins over a list; with neither nothing is copied.
  TChildForm* source = FActiveData ? FActiveData.data() : static_cast<TChildForm*>(FActiveList.data());
  if (!source) return;
  QApplication::clipboard()->setText(source->ContentsText());
}

void TMainForm::SubscribeExecute() {
  // When both a data and a list window are active, both change mode.
  if (FActiveData) FActiveData->SetAccessMode(TAccessMode::Subscribed);
  if (FActiveList) FActiveList->SetAccessMode(TAccessMode::Subscribed);
  ShowAccessMode();
}

void TMainForm::PeriodicExecute() {
  if (FActiveData) FActiveData->SetAccessMode(TAccessMode::Periodic);
  if (FActiveList) FActiveList->SetAccessMode(TAccessMode::Periodic);
  ShowAccessMode();
}

void TMainForm::DisconnectExecute() {
  if (FActiveData) FActiveData->SetAccessMode(TAccessMode::SingleRead);
  if (FActiveList) FActiveList->SetAccessMode(TAccessMode::SingleRead);
  ShowAccessMode();
}

void TMainForm::RefreshExecute() {
  if (FActiveList) FActiveList->RequestList();
  if (FActiveData) FActiveData->Refresh();
  UpdateDataActions(false);
}

void TMainForm::CloseAllExecute() {
  // Disabled first; OpenChild enables it again when a window opens.
  FActions["CloseAll"]->setEnabled(false);
  bool keptServerList = false;
  for (TChildForm* child : Children()) {
    auto* list = qobject_cast<TListForm*>(child);
    // A list on ServerListService stays open; every other child is closed.
    if (list && list->ServiceName() == ServerListService) {
      keptServerList = true;
      continue;
    }
    child->close();
  }
  // With the server list kept, a window remains, so the data actions are left as they are.
  if (!keptServerList) UpdateDataActions(true);
}

void TMainForm::HidePrivateInfoExecute() { SetHidePrivate(!FHidePrivate); }

void TMainForm::SetSortedFlagExecute() {
  FSorted = tbSorted->isChecked();
  for (TChildForm* child : Children()) {
    if (auto* list = qobject_cast<TListForm*>(child)) list->SetSorted(FSorted);
  }
  UpdateActions();
}

// Takes the active data window, else list, else command window, and writes its size and access
// mode to the section named after its kind.
void TMainForm::TakeAsDefaultExecute() {
  QString section;
  TChildForm* source = nullptr;
  // A command window has no mode of its own, so SingleRead is stored for it.
  TAccessMode access = TAccessMode::SingleRead;  // a command window's
  if (FActiveData) {
    section = "Data Form";
    source = FActiveData;
    access = source->AccessMode();
  } else if (FActiveList) {
    section = "List Form";
    source = FActiveList;
    access = source->AccessMode();
  } else if (FActiveCommand) {
    section = "Command Form";
    source = FActiveCommand;
  }
  if (!source) return;
  bool written = FIniFile->WriteInteger(section, "Width", source->width());
  written = FIniFile->WriteInteger(section, "Height", source->height()) && written;
  written = FIniFile->WriteInteger(section, "Data Access", static_cast<int>(access)) && written;
  // true: this is the user's own act, so a message box is shown as well.
  if (!written) ReportSettingsNotWritten(true);
  else SettingsWritten();
}

void TMainForm::SetFontExecute() {
  bool ok = false;
  // Used for child windows opened after this; open ones keep their font.
  QFont chosen = QFontDialog::getFont(&ok, FChildFont, this, "Set Font", QFontDialog::DontUseNativeDialog);
  if (ok) FChildFont = chosen;
}

void TMainForm::RestoreDefFontExecute() { FChildFont = diag::CourierFont(font().pointSize()); }

void TMainForm::SetRefreshPeriodExecute() {
  QInputDialog box(this);
  box.setWindowTitle("Data Window Refresh period");
  box.setLabelText("Should not be less than 1000 msec");
  box.setTextValue(QString::number(FRefreshPeriod));
  // Only what is read below can be typed: decimal digits, or '$' and hexadecimal digits.
  if (auto* edit = box.findChild<QLineEdit*>()) {
    // A '$' and up to 8 hexadecimal digits, or up to 10 decimal digits; an empty text is also
    // accepted and fails the parse below.
    edit->setValidator(new QRegularExpressionValidator(QRegularExpression("\\$[0-9A-Fa-f]{0,8}|[0-9]{0,10}"), edit));
  }
  if (box.exec() == QDialog::Accepted) {
    // Read as the command window reads integers: decimal, or '$' and hexadecimal digits.
    std::int32_t period = 0;
    if (diag::parseInteger(box.textValue().trimmed().toStdString(), period)) {
      // A typed 500 becomes 1000 and the message says so; 2000 is kept.
      FRefreshPeriod = period < LeastRefreshPeriod ? LeastRefreshPeriod : period;
      if (period < LeastRefreshPeriod) {
        ShowMessage("Refresh period " + QString::number(period) + " msec raised to " + QString::number(LeastRefreshPeriod) + " msec");
      }
    } else {
      ShowMessage("Refresh period \"" + box.textValue() + "\" is not a number: kept at " + QString::number(FRefreshPeriod) + " msec");
    }
  }
  // Runs also after Cancel, sending every child the period it already had.
  for (TChildForm* child : Children()) child->ChangeRefreshPeriod(FRefreshPeriod);
}

bool TMainForm::StartTestServer() {
  // The number advances even when the start fails, so each attempt uses a new one.
  int number = FTestServerCount++;
  qint64 pid = 0;
  if (!TestServers::Start(FTestServerName, number, &pid)) return false;
  FTestServerWatch->Watch(pid, number);
  return true;
}

int TMainForm::WatchedTestServers() const { return FTestServerWatch->Watching(); }

void TMainForm::ReportNameServerError() {
  const QString text = "Name server " + QString::fromStdString(bex::nameServerEndpoint().text()) + " cannot be reached";
  ShowMessage(text);
  BeginCondition(NameServerCondition, text);
}

void TMainForm::NameServerReached() {
  if (!FConditions->Holds(NameServerCondition)) return;
  if (StatusPanel(0) == FConditions->text()) ShowMessage(QString());  // said no longer
  EndCondition(NameServerCondition);
}

// Tries the stored name first; on failure asks for a program, keeps it as the test server name
// saved at close, and tries once more.
void TMainForm::TestServerStartExecute() {
  if (StartTestServer()) return;
  if (FOpenDialog->exec() != QDialog::Accepted || FOpenDialog->selectedFiles().isEmpty()) return;
  FTestServerName = FOpenDialog->selectedFiles().first();
  StartTestServer();
}

void TMainForm::ExtrasChanged() {
  // Open data windows show the change with a new reading.
  for (TChildForm* child : Children()) {
    // Only data windows read again; other children keep what they show.
    if (qobject_cast<TDataForm*>(child)) child->Refresh();
  }
}

void TMainForm::ExportCsvExecute() {
  TChildForm* source = FActiveData ? FActiveData.data() : static_cast<TChildForm*>(FActiveList.data());
  // With no data or list window active nothing is exported.
  if (source) Csv::AskAndWrite(this, windowTitle(), source->CsvRows());
}

// Writes the rows of the given window without a dialog; the result and error text come from
// Csv::Write.
bool TMainForm::ExportCsv(const TChildForm* source, const QString& path, QString* error) const {
  return Csv::Write(path, source->CsvRows(), error);
}

void TMainForm::CascadeExecute() { FMdiArea->cascadeSubWindows(); }

// Never below the size at which a window is usable: then a grid, and where that does not fit either,
// the frame scrolls.
void TMainForm::TileHorizontallyExecute() { diag::TileSubWindows(FMdiArea, true); }

// false: the vertical form of the tiling described above.
void TMainForm::TileVerticallyExecute() { diag::TileSubWindows(FMdiArea, false); }

// Three minimised windows 160 wide go to x 0, 160 and 320, each with its bottom on the bottom of
// the viewport; other windows are not moved.
void TMainForm::ArrangeExecute() {
  // Minimised windows in a row along the bottom.
  const QRect area = FMdiArea->viewport()->rect();
  int x = 0;
  for (QMdiSubWindow* w : FMdiArea->subWindowList()) {
    if (!w->isMinimized()) continue;
    QSize size = w->size();
    w->move(x, area.height() - size.height());
    x += size.width();
  }
}

void TMainForm::MinimizeAllExecute() {
  // Every sub-window is minimised, child form or not.
  for (QMdiSubWindow* w : FMdiArea->subWindowList()) w->showMinimized();
}
