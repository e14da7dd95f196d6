#pragma once
// A list window: one list service of the Bex system (servers, clients or services of a server, nodes,
// or the answer to a name-server query) shown as lines. Reads its service once, periodically or by
// subscription; choosing an item opens the next window through the main window.
// GUI thread only; deliveries reach DataReceived on the GUI thread through the binding.
#include <QPointer>
#include <QString>

#include <cstdint>

#include "Bex.h"
#include "ChildForm.h"
#include "ListContents.h"

class QLabel;
class QListWidget;
class QStatusBar;
class QTimer;
class QFrame;

class TListForm : public TChildForm {
  Q_OBJECT
 public:
  explicit TListForm(TMainForm* mainForm);
  ~TListForm() override;

  void SetService(const QString& name);
  void SetAccessMode(int mode) override;
  void RequestList();
  void SetSorted(bool flag);
  void ChangeRefreshPeriod(int ms) override;
  void SetListKind(int kind) { FListKind = kind; }
  void SetDefaultAccess(int mode) { FDefaultAccess = mode; }
  void SetSubscribeType(int kind) { FSubscribeType = kind; }
  void SetKeepOpen(bool flag) { FKeepOpen = flag; }

  // The data handler (Part of the binding's contract): `size` points at the byte count.
  void DataReceived(const char* data, const int* size, bool noLink);

  // TChildForm
  void FormActivate() override;
  void FormDeactivate() override;
  int AccessMode() const override { return FAccessMode; }
  void Refresh() override { RequestList(); }
  QString StatusText() const override;
  void ShowRedMark(bool show) override;
  QString ContentsText() const override;

  // For the main window and the tests.
  const QString& ServiceName() const { return FServiceName; }
  int ListKind() const { return FListKind; }
  bool KeepOpen() const { return FKeepOpen; }
  std::uint32_t ServiceId() const { return FServiceId; }
  QStringList Items() const;
  QString Panel(int index) const;
  QListWidget* List() const { return ListBox; }
  TDataHandler* DataHandler() const { return FDataHandler; }
  QTimer* Timer() const { return Timer1; }
  bool RedMarkShown() const;

  // Event handlers of the list and the timer.
  void ListBoxClick();
  void Timer1Timer() { RequestList(); }

 protected:
  void FormClose(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void FormCreate();
  void ShowItems(QStringList items);
  bool FormKeyPress(QKeyEvent* event);  // true when the key was consumed

  QWidget* FContents = nullptr;
  QListWidget* ListBox = nullptr;
  QStatusBar* StatusBar = nullptr;
  QLabel* FPanels[3] = {nullptr, nullptr, nullptr};
  QFrame* RedMark = nullptr;
  QTimer* Timer1 = nullptr;

  QString FServiceName;
  int FListKind = OtherListKind;
  bool FKeyDown = false;
  int FAccessMode = 0;
  std::uint32_t FServiceId = NoServiceId;
  bool FSorted = false;
  bool FClosing = false;
  int FDefaultAccess = 0;
  int FSubscribeType = 0;
  bool FKeepOpen = false;
  TDataHandler* FDataHandler = nullptr;

};
