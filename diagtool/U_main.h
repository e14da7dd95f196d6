#pragma once
// The main window of bexdiag: the MDI frame that holds the actions, menus and tool bars, keeps the
// settings, opens child windows (or brings an open one to the front), routes the data-access actions
// to the active child, starts and closes test servers and, when the application is idle, opens the
// server list the first time and shows each child's red mark while it reports an error.
// GUI thread only; the children use the public fields and operations below.
#include <QFileDialog>
#include <QFont>
#include <QMainWindow>
#include <QMap>
#include <QPointer>
#include <QStringList>

#include <memory>

#include "ChildForm.h"
#include "IniFile.h"

class QAction;
class QLabel;
class QLineEdit;
class QMdiArea;
class QMenu;
class QToolButton;
class TListForm;

class TMainForm : public QMainWindow {
  Q_OBJECT
 public:
  // The settings file beside the executable: its name with ".INI" for the extension.
  static QString DefaultIniFileName();

  explicit TMainForm(const QString& iniFileName = DefaultIniFileName(), QWidget* parent = nullptr);
  ~TMainForm() override;

  // Child window kinds of OpenChild.
  enum ChildKind { ListChild = 0, DataChild = 1, CommandChild = 2, QueryChild = 3 };
  // Brings the child captioned `text` to the front (a server list is read again), or creates one of
  // `kind`. Returns the window, or none when the kind cannot be made.
  TChildForm* OpenChild(const QString& text, int kind);

  void SetActiveList(TListForm* window);
  void SetActiveData(TChildForm* window);
  void SetActiveCommand(TChildForm* window);
  // A child is being destroyed: no activation change reaches it any more.
  void ForgetChild(TChildForm* window);
  void SetServerName(const QString& name);
  void SetServerCount(int count);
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

  // Fields the children read.
  std::unique_ptr<TIniFile> FIniFile;
  QFont FChildFont;
  int FRefreshPeriod = 5000;
  bool FHidePrivate = true;
  QStringList FPrivateInfo;
  QString FServerName;

  // State of the window.
  QPointer<TChildForm> FActiveData;
  QPointer<TListForm> FActiveList;
  QPointer<TChildForm> FActiveCommand;
  bool FFirstIdle = true;
  bool FSorted = false;
  int FTestServerCount = 0;
  QString FTestServerName;
  int FServerCount = 0;

  // Action handlers (public so that tests and scripts can run them as a user would).
  void NewServerListExecute();
  void NewServiceListExecute();
  void NewClientListExecute();
  void AllNodeListExecute();
  void QueryExecute();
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
  void TileHorizontallyExecute();
  void TileVerticallyExecute();
  void ArrangeExecute();
  void MinimizeAllExecute();

  // The idle handler; runs when the application has handled what was waiting.
  void AppIdle();

  QFileDialog* OpenDialog = nullptr;

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void FormCreate();
  void FormClose();
  void LoadSettings();
  void SaveSettings();
  void CreateActions();
  void CreateMenus();
  void CreateToolBars();
  void CreateStatusBar();
  QAction* AddAction(const QString& name, const QString& category, const QString& caption,
                     const QString& hint, void (TMainForm::*handler)());
  void AddMenuItem(QMenu* menu, const QString& caption, QAction* action);
  void UpdateActions();  // the action list's update handlers
  void ActivationChanged(QMdiSubWindow* window);
  bool StartTestServer();
  void InstallIdleHandler();

  QMdiArea* FMdiArea = nullptr;
  QMap<QString, QAction*> FActions;
  QMap<QAction*, QAction*> FMenuChecks;  // menu item -> the action whose button it mirrors
  QLineEdit* eQuery = nullptr;
  QToolButton* tbHide = nullptr;
  QToolButton* tbSorted = nullptr;
  QToolButton* tbSetFont = nullptr;
  QLabel* FStatusPanels[2] = {nullptr, nullptr};
  QPointer<TChildForm> FLastActive;
  bool FClosed = false;
};
