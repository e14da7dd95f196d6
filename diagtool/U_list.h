#pragma once
// A list window: one list service of the Bex system (servers, clients or services of a server, nodes,
// or the answer to a name-server query) shown as lines. Reads its service once, periodically or by
// subscription; choosing an item opens the next window through the main window.
// GUI thread only; deliveries reach DataReceived on the GUI thread through the binding.
#include <QPointer>
#include <QString>

#include "ListContents.h"
#include "ServiceForm.h"

class TStatusPanel;
class QListWidget;
class QStatusBar;
class QFrame;
class QKeyEvent;
class QMouseEvent;

class TListForm : public TServiceForm {
  Q_OBJECT
 public:
  explicit TListForm(TMainHost* mainForm);
  ~TListForm() override;

  void SetService(const QString& name);
  void RequestList();
  void SetSorted(bool flag);
  void SetListKind(TListKind kind) { FListKind = kind; }
  void SetKeepOpen(bool flag) { FKeepOpen = flag; }

  // TServiceForm
  void DataReceived(const char* data, const int* size, bool noLink) override;

  // TChildForm
  void FormActivate() override;
  void FormDeactivate() override;
  void Refresh() override { RequestList(); }
  QString ContentsText() const override;
  QList<QStringList> CsvRows() const override;

  // For the main window and the tests.
  TListKind ListKind() const { return FListKind; }
  bool KeepOpen() const { return FKeepOpen; }
  QStringList Items() const;
  QListWidget* List() const { return ListBox; }
  QStatusBar* Status() const { return StatusBar; }
  // The size a list window opens at without one of its own in the settings.
  QSize DefaultSize() const override;

  // Event handlers of the list.
  void ListBoxClick();
  // A key held down: moving the selection by keyboard opens nothing. Esc, Ctrl+R and Enter are
  // consumed (true).
  bool ListBoxKeyDown(QKeyEvent* event);
  void ListBoxKeyUp(QKeyEvent* event);
  // Enter opens the chosen item.
  void ListBoxKeyPress();
  // A right click reads again.
  void ListBoxMouseDown(QMouseEvent* event);

 protected:
  void FormClose(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void FormCreate();
  void ShowItems(QStringList items);
  // The list was emptied by an error or an empty delivery.
  void ListCleared();

  QWidget* FContents = nullptr;
  QListWidget* ListBox = nullptr;
  QStatusBar* StatusBar = nullptr;
  TStatusPanel* FPanels[3] = {nullptr, nullptr, nullptr};
  QFrame* RedMark = nullptr;

  TListKind FListKind = OtherListKind;
  bool FKeyDown = false;
  bool FSorted = false;
  bool FKeepOpen = false;
  QString FLastDelivery;  // when the last delivery came, for the export
};
