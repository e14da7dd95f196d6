#pragma once
// A data window: the contents of one Bex service, read once, periodically or by subscription, shown
// in one of seven formats (characters, 32-, 16- and 64-bit integers, single and double floats, or a
// hex dump) chosen by the service's format text or by the format buttons.
// GUI thread only; deliveries reach DataReceived on the GUI thread through the binding.
#include <QString>
#include <QStringList>

#include "FormatControls.h"
#include "ServiceForm.h"

class QFrame;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QMouseEvent;
class QListView;
class QStatusBar;
class QToolButton;
class TMemoLines;

class TDataForm : public TServiceForm {
  Q_OBJECT
 public:
  explicit TDataForm(TMainHost* mainForm);
  ~TDataForm() override;

  // `text` is a service list entry: name, '|', format, '|', type.
  void SetService(const QString& text);
  void SetFormat(const QString& text);
  void RequestData();

  // TServiceForm
  void DataReceived(const char* data, const int* size, bool noLink) override;

  // TChildForm
  void FormActivate() override;
  void FormDeactivate() override;
  void Refresh() override { RequestData(); }
  QString ContentsText() const override;

  // Event handlers.
  void ToolButtonClick(int tag);
  void sbRefreshClick() { RequestData(); }
  void eServiceChange();
  // Enter reads again; true when the key was consumed.
  bool eServiceKeyPress(QKeyEvent* event);
  // A right click reads again.
  void MemoMouseDown(QMouseEvent* event);

  // For the main window and the tests.
  int Format() const { return FFormat; }
  QStringList Lines() const;
  QToolButton* FormatButton(int code) const;  // none for code 0
  int PressedFormat() const;                  // the tag of the pressed button, 0 for none
  QLineEdit* ServiceEdit() const { return FControls.Edit; }
  QToolButton* RefreshButton() const { return sbRefresh; }
  QListView* MemoView() const { return Memo; }

 protected:
  void FormClose(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void FormCreate();
  void WidenFor(const QString& firstLine);
  void CopySelectedLines();

  TFormatWindowControls FControls;  // its Edit is eService
  QToolButton* sbRefresh = nullptr;
  QListView* Memo = nullptr;
  TMemoLines* FMemoLines = nullptr;
  QStatusBar* StatusBar = nullptr;
  QLabel* FPanels[2] = {nullptr, nullptr};
  QFrame* RedMark = nullptr;

  int FFormat = 0;
};
