#pragma once
// The main window of bexdiag: the MDI frame that holds the actions, menus and tool bars, keeps the
// settings, opens child windows (or brings an open one to the front), routes the data-access actions
// to the active child, starts and closes test servers and, when the application is idle, opens the
// server list the first time and shows each child's red mark while it reports an error. The tool's own
// conditions show in a panel of their own; feedback on test servers, the extras' menu and the CSV
// export are units of their own that it holds.
// GUI thread only; the children reach it through TMainHost.
#include <QFileDialog>
#include <QFont>
#include <QMainWindow>
#include <QMap>
#include <QPointer>
#include <QStringList>

#include <memory>

#include "ChildForm.h"
#include "IniFile.h"
#include "MainHost.h"

class QAction;
class QActionGroup;
class TConditionPanel;
class TExtrasMenu;
class TTestServerWatch;
class QKeyEvent;
class QLabel;
class TStatusPanel;
class QLineEdit;
class QMdiArea;
class QMenu;
class QToolButton;
class TListForm;

class TMainForm : public QMainWindow, public TMainHost {
  Q_OBJECT
 public:
  // The settings file beside the executable: its name with ".INI" for the extension.
  static QString DefaultIniFileName();

  explicit TMainForm(const QString& iniFileName = DefaultIniFileName(), QWidget* parent = nullptr);
  ~TMainForm() override;

  // TMainHost
  TIniFile& IniFile() const override { return *FIniFile; }
  const QFont& ChildFont() const override { return FChildFont; }
  int RefreshPeriod() const override { return FRefreshPeriod; }
  bool HidePrivate() const override { return FHidePrivate; }
  const TExtras& Extras() const override { return FExtras; }
  const QStringList& PrivateInfo() const override { return FPrivateInfo; }
  const QString& ServerName() const override { return FServerName; }
  void SetServerName(const QString& name) override;
  void SetServerCount(int count) override;
  void ReportNameServerError() override;
  void NameServerReached() override;
  QString Title() const override { return windowTitle(); }
  // Brings the child captioned `text` to the front (a server list is read again), or creates one of
  // `kind`. Returns the window, or none when the kind cannot be made.
  TChildForm* OpenChild(const QString& text, ChildKind kind) override;
  void SetActiveList(TListForm* window) override;
  void SetActiveData(TChildForm* window) override;
  void SetActiveCommand(TChildForm* window) override;
  bool IsActive(const TChildForm* window) const override;
  void ForgetChild(TChildForm* window) override;

  void SetHidePrivate(bool flag);
  void UpdateDataActions(bool disable);

  // The action named as in the action list ("NewServerList", "Query", ...), for the tests and the
  // tool bars.
  QAction* Action(const QString& name) const { return FActions.value(name); }
  QMdiArea* MdiArea() const { return FMdiArea; }
  QList<TChildForm*> Children() const;
  QString StatusPanel(int index) const;
  QLineEdit* QueryEdit() const { return eQuery; }
  QToolButton* HideButton() const { return tbHide; }
  QToolButton* SortedButton() const { return tbSorted; }
  QMenuBar* Menus() const { return menuBar(); }
  QFileDialog* OpenDialog() const { return FOpenDialog; }
  // Shows `text` in status panel 0 until a hint replaces it.
  void ShowMessage(const QString& text);
  // The tool's own conditions, in a panel that hints do not write to: `text` for `key` until ended.
  void BeginCondition(const QString& key, const QString& text);
  void EndCondition(const QString& key);
  // What the conditions panel shows (empty while it is hidden).
  QString Conditions() const;

  // State of the window, for the tests.
  TChildForm* ActiveData() const { return FActiveData; }
  TListForm* ActiveList() const;
  TChildForm* ActiveCommand() const { return FActiveCommand; }
  bool Sorted() const { return FSorted; }
  int ServerCount() const { return FServerCount; }
  const QString& TestServerName() const { return FTestServerName; }
  // The program that TestServerStart runs (the open dialog sets it too).
  void SetTestServerName(const QString& name) { FTestServerName = name; }
  int TestServerCount() const { return FTestServerCount; }
  // Started test servers still watched for ending at once.
  int WatchedTestServers() const;

  // Action handlers (public so that tests and scripts can run them as a user would).
  void NewServerListExecute();
  void NewServiceListExecute();
  void NewClientListExecute();
  void AllNodeListExecute();
  void QueryExecute();
  void ExitExecute();
  void CopyToClipboardExecute();
  void SubscribeExecute();
  void PeriodicExecute();
  void DisconnectExecute();
  void RefreshExecute();
  void CloseAllExecute();
  void HidePrivateInfoExecute();
  void SetSortedFlagExecute();
  void TakeAsDefaultExecute();
  void SetFontExecute();
  void RestoreDefFontExecute();
  void SetRefreshPeriodExecute();
  void TestServerStartExecute();
  void CascadeExecute();
  void TileHorizontallyExecute();
  void TileVerticallyExecute();
  void ArrangeExecute();
  void MinimizeAllExecute();
  // The extras' menu items changed.
  void ExtrasChanged();
  // Asks for a file and writes the active data or list window's contents to it as CSV.
  void ExportCsvExecute();
  bool ExportCsv(const TChildForm* source, const QString& path, QString* error) const;

  // The idle handler; runs when the application has handled what was waiting.
  void AppIdle();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void FormCreate();
  void FormClose();
  void LoadSettings();
  void SaveSettings();
  void CreateActions();
  void CreateMenus();
  void CreateToolBars();
  void CreateStatusBar();
  void AddMenuItem(QMenu* menu, const QString& caption, QAction* action);
  void UpdateActions();  // the action list's update handlers
  void ActivationChanged(QMdiSubWindow* window);
  bool StartTestServer();
  // The settings file could not be written: said once per run; `ask` shows a box as well.
  void ReportSettingsNotWritten(bool ask);
  void SettingsWritten();
  // Keeps the access actions checked as the active window reads its service.
  void ShowAccessMode();
  void InstallIdleHandler();
  // Enter runs the query; true when the key was consumed.
  bool eQueryKeyPress(QKeyEvent* event);

  std::unique_ptr<TIniFile> FIniFile;
  QFont FChildFont;
  int FRefreshPeriod = 5000;
  bool FHidePrivate = true;
  QStringList FPrivateInfo;
  QString FServerName;

  QPointer<TChildForm> FActiveData;
  QPointer<TListForm> FActiveList;
  QPointer<TChildForm> FActiveCommand;
  bool FFirstIdle = true;
  bool FSorted = false;
  int FTestServerCount = 0;
  QString FTestServerName;
  int FServerCount = 0;

  QFileDialog* FOpenDialog = nullptr;
  QMdiArea* FMdiArea = nullptr;
  QMap<QString, QAction*> FActions;
  QMap<QAction*, QAction*> FMenuChecks;  // menu item -> the action whose button it mirrors
  QLineEdit* eQuery = nullptr;
  QToolButton* tbHide = nullptr;
  QToolButton* tbSorted = nullptr;
  QToolButton* tbSetFont = nullptr;
  TStatusPanel* FStatusPanels[2] = {nullptr, nullptr};
  TConditionPanel* FConditions = nullptr;
  QActionGroup* FAccessGroup = nullptr;
  TExtrasMenu* FExtrasMenu = nullptr;
  TTestServerWatch* FTestServerWatch = nullptr;
  QPointer<TChildForm> FLastActive;
  bool FClosed = false;
  bool FSettingsReported = false;
  TExtras FExtras;
};
