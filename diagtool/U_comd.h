#pragma once
// A command window: sends one command to a Bex command service. The user types the command as text
// or as numbers; the window packs them in the chosen format and sends them to the service named in
// its edit. A line in its status bar says whether the last command was taken by the service or
// refused (not packed, or not taken).
// GUI thread only; the sending itself runs on the binding's worker thread, so a slow server never
// holds up the window; its outcome comes back to the GUI thread.
#include <QString>

#include "ChildForm.h"
#include "FormatControls.h"

class QLineEdit;
class QMessageBox;
class QPlainTextEdit;
class QStatusBar;
class TStatusPanel;
class QToolBar;
class QToolButton;

class TComdForm : public TChildForm {
  Q_OBJECT
 public:
  explicit TComdForm(TMainHost* mainForm);

  // `text` is a service list entry: name, '|', format, '|', type.
  void SetService(const QString& text);
  void SetFormat(const QString& text);

  // TChildForm
  void FormActivate() override;
  void FormDeactivate() override;

  // Event handlers.
  void sbExecuteClick();
  void ToolButtonClick(int tag) { FFormat = tag; }

  // For the tests.
  const QString& ServiceName() const { return FServiceName; }
  const QString& FormatStr() const { return FFormatStr; }
  int Format() const { return FFormat; }
  QToolButton* FormatButton(int code) const;
  int PressedFormat() const;
  QLineEdit* CommandEdit() const { return FControls.Edit; }
  QPlainTextEdit* MemoEdit() const { return Memo; }
  QToolButton* ExecuteButton() const { return sbExecute; }
  QToolBar* FormatBar() const { return FControls.ToolBar; }
  // The size a command window opens at without one of its own in the settings.
  QSize DefaultSize() const override;
  // The error box of the last command that did not pack, while it is open.
  QMessageBox* ErrorBox() const;
  // The status line: what became of the last command.
  QString StatusLine() const;
  // A command of `size` bytes to `service` was taken (or not) by it.
  void CommandDone(const QString& service, int size, bool taken);

 protected:
  void FormClose(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void FormCreate();
  void showEvent(QShowEvent* event) override;
  bool FormKeyPress(QKeyEvent* event);  // true when the key was consumed

  TFormatWindowControls FControls;  // its Edit is eComd
  QToolButton* sbExecute = nullptr;
  QPlainTextEdit* Memo = nullptr;
  QStatusBar* StatusBar = nullptr;
  TStatusPanel* FPanel = nullptr;
  bool FFocusSet = false;

  QString FFormatStr;
  QString FServiceName;
  int FFormat = 0;
};
