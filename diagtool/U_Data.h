#pragma once
// A data window: the contents of one Bex service, read once, periodically or by subscription, shown
// in one of seven formats (characters, 32-, 16- and 64-bit integers, single and double floats, or a
// hex dump) chosen by the service's format text or by the format buttons.
// GUI thread only; deliveries reach DataReceived on the GUI thread through the binding.
#include <QString>
#include <QStringList>

#include <cstdint>

#include "Bex.h"
#include "ChildForm.h"

class QButtonGroup;
class QFrame;
class QLabel;
class QLineEdit;
class QListView;
class QStatusBar;
class QTimer;
class QToolBar;
class QToolButton;
class TMemoLines;

class TDataForm : public TChildForm {
  Q_OBJECT
 public:
  explicit TDataForm(TMainForm* mainForm);
  ~TDataForm() override;

  // `text` is a service list entry: name, '|', format, '|', type.
  void SetService(const QString& text);
  void SetFormat(const QString& text);
  void SetAccessMode(int mode) override;
  void RequestData();
  void ChangeRefreshPeriod(int ms) override;
  void SetDefaultAccess(int mode) { FDefaultAccess = mode; }
  void SetSubscribeType(int kind) { FSubscribeType = kind; }

  // The data handler of the binding: `size` points at the byte count.
  void DataReceived(const char* data, const int* size, bool noLink);

  // TChildForm
  void FormActivate() override;
  void FormDeactivate() override;
  int AccessMode() const override { return FAccessMode; }
  void Refresh() override { RequestData(); }
  QString StatusText() const override;
  void ShowRedMark(bool show) override;
  QString ContentsText() const override;

  // Event handlers.
  void ToolButtonClick(int tag);
  void sbRefreshClick() { RequestData(); }
  void eServiceChange();

  // For the main window and the tests.
  const QString& ServiceName() const { return FServiceName; }
  const QString& FormatStr() const { return FFormatStr; }
  int Format() const { return FFormat; }
  std::uint32_t ServiceId() const { return FServiceId; }
  int DefaultAccess() const { return FDefaultAccess; }
  QStringList Lines() const;
  QString Panel(int index) const;
  QToolButton* FormatButton(int code) const;  // none for code 0
  int PressedFormat() const;                  // the tag of the pressed button, 0 for none
  QLineEdit* ServiceEdit() const { return eService; }
  QToolButton* RefreshButton() const { return sbRefresh; }
  QListView* MemoView() const { return Memo; }
  QTimer* Timer() const { return Timer1; }
  bool RedMarkShown() const;

 protected:
  void FormClose(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void FormCreate();
  bool FormKeyPress(QKeyEvent* event);  // true when the key was consumed
  void WidenFor(const QString& firstLine);
  void CopySelectedLines();

  QWidget* FContents = nullptr;
  QToolBar* ToolBar1 = nullptr;
  QLabel* Panel1 = nullptr;
  QLineEdit* eService = nullptr;
  QToolBar* ToolBar = nullptr;
  QButtonGroup* FFormatButtons = nullptr;
  QToolButton* sbRefresh = nullptr;
  QListView* Memo = nullptr;
  TMemoLines* FMemoLines = nullptr;
  QStatusBar* StatusBar = nullptr;
  QLabel* FPanels[2] = {nullptr, nullptr};
  QFrame* RedMark = nullptr;
  QTimer* Timer1 = nullptr;

  QString FServiceName;
  QString FFormatStr;
  int FFormat = 0;
  bool FClosing = false;
  int FAccessMode = 0;
  int FDefaultAccess = 0;
  int FSubscribeType = 4;
  TDataHandler* FDataHandler = nullptr;
  std::uint32_t FServiceId = NoServiceId;
};
