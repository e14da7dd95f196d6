/*
 * Builds and runs a command window: the constructor lays out the command edit with its Execute
 * button, a text box for the command, the format bar and a one-panel status bar, then FormCreate
 * restores the saved size. SetService and SetFormat fix the target service and the packing format.
 * sbExecuteClick packs the typed text and hands it to BexCommandAsync; the outcome is queued back
 * to the GUI thread into CommandDone, which rewrites the status panel. Key presses from the edit,
 * the text box and the window all go through FormKeyPress. Activation and closing keep the main
 * host's active command window up to date.
 */
#include "U_comd.h"

#include <QButtonGroup>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QFontMetrics>
#include <QApplication>
#include <QPlainTextEdit>
#include <QPointer>
#include <QStatusBar>
#include <QTime>
#include <QTextDocument>

#include <algorithm>
#include <QStyle>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "Bex.h"
#include "FormatControls.h"
#include "IniFile.h"
#include "MainHost.h"
#include "StatusPanel.h"
#include "commandPacking.h"
#include "dataFormat.h"

namespace {

constexpr int DesignedWidth = 370;
constexpr int DesignedHeight = 127;
// DefaultSize makes room for this many lines of the text box.
constexpr int MemoLines = 3;  // shown at the size a window opens at
const char* const CommandSection = "Command Form";

}  // namespace

TComdForm::TComdForm(TMainHost* mainForm) : TChildForm(mainForm) {
  setWindowTitle("ComdForm");
  FControls = CreateFormatWindowControls(this, "Command", "eComd");
  sbExecute = AddBarButton(FControls.ToolBar1, QStyle::SP_MediaPlay, "Execute", "Executes command");

  Memo = new QPlainTextEdit(FControls.Contents);
  FControls.Layout->addWidget(Memo, 1);
  AddFormatBar(FControls);
  StatusBar = new QStatusBar(FControls.Contents);
  StatusBar->setSizeGripEnabled(false);
  StatusBar->setFont(QApplication::font());  // status bars keep the system's font
  const int widths[1] = {200};
  AddStatusPanels(StatusBar, &FPanel, widths, {"00:00:00 sent, 99999 byte(s)"});
  FControls.Layout->addWidget(StatusBar);

  connect(sbExecute, &QToolButton::clicked, this, &TComdForm::sbExecuteClick);
  connect(FControls.FormatButtons, &QButtonGroup::idClicked, this, &TComdForm::ToolButtonClick);
  // With these filters, Enter and Escape typed into the edit or the text box reach FormKeyPress
  // before the widget sees them.
  FControls.Edit->installEventFilter(this);
  Memo->installEventFilter(this);

  setWidget(FControls.Contents);
  // FormCreate comes last because it sets the text box's font and may fall back to DefaultSize,
  // which measures the bars, the text box and the status bar built above.
  FormCreate();
}

void TComdForm::FormCreate() {
  TIniFile& ini = FMain->IniFile();
  Memo->setFont(FMain->ChildFont());
  // The keys are read as spelled, "Width" and "height"; a zero or missing value in either gives
  // the default size.
  QSize size(ini.ReadInteger(CommandSection, "Width", 0), ini.ReadInteger(CommandSection, "height", 0));
  if (size.width() > 0 && size.height() > 0) resize(size);
  else SetDefaultSized();
}

QSize TComdForm::DefaultSize() const {
  // Both bars with every button, and room for a few lines of the command.
  const int width = std::max(FControls.ToolBar1->sizeHint().width(), FControls.ToolBar->sizeHint().width());
  // With a line spacing of 16, a document margin of 4 and a frame of 1, the text box needs 3*16 +
  // 8 + 2 = 58 pixels.
  const int memo = MemoLines * QFontMetrics(Memo->font()).lineSpacing() +
                   2 * static_cast<int>(Memo->document()->documentMargin()) + 2 * Memo->frameWidth();
  const int height = FControls.ToolBar1->sizeHint().height() + memo + FControls.ToolBar->sizeHint().height() +
                     StatusBar->sizeHint().height();
  // Both the designed size and the measured need go to FittedSize, which picks the size returned.
  return FittedSize({DesignedWidth, DesignedHeight}, {width, height});
}

void TComdForm::SetService(const QString& text) {
  diag::EntryParts parts = diag::splitEntry(text.toStdString());
  FServiceName = QString::fromStdString(parts.name);
  // The format is taken from whatever follows the first bar of the entry.
  SetFormat(QString::fromStdString(parts.afterBar));
  FControls.Edit->setText(FServiceName);
  setWindowTitle("Command for " + FServiceName);
}

void TComdForm::SetFormat(const QString& text) {
  FFormatStr = QString::fromStdString(diag::commandWindowFormatText(text.toStdString()));
  // A result of kNoFormat leaves sbExecuteClick doing nothing until a format button is clicked.
  FFormat = SelectFormat(FControls.FormatButtons, FFormatStr);
}

void TComdForm::sbExecuteClick() {
  if (FFormat == diag::kNoFormat) return;
  // The text as typed, lines separated by CR LF, in the system's text encoding.
  std::string text = Memo->toPlainText().replace('\n', "\r\n").toStdString();
  // Numbers are parsed with the locale's decimal separator, so the text must use it.
  diag::PackedCommand packed = diag::packCommand(FFormat, text, LocaleDecimalSeparator());
  if (!packed.ok) {
    // Window-modal without a nested event loop: the deliveries of other windows go on meanwhile.
    auto* box = new QMessageBox(QMessageBox::Critical, FMain->Title(), QString::fromStdString(packed.error),
                                QMessageBox::Ok, this);
    // The object name is how ErrorBox finds this box while it is open.
    box->setObjectName("CommandError");
    // The box deletes itself once it is closed.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
    FPanel->setText(QTime::currentTime().toString("HH:mm:ss") + " refused: " + QString::fromStdString(packed.error));
    return;
  }
  // The service is read from the edit at send time, so a name typed there overrides the one set by
  // SetService.
  const QString service = FControls.Edit->text();
  const int size = static_cast<int>(packed.bytes.size());
  FPanel->setText(QTime::currentTime().toString("HH:mm:ss") + " sending " + QString::number(size) + " byte(s)");
  // The window may be closed before the worker reports back; the QPointer then becomes null and
  // CommandDone is skipped.
  QPointer<TComdForm> self(this);
  BexCommandAsync(service.toStdString(), std::move(packed.bytes), [self, service, size](bool taken) {
    // The callback runs on the binding's worker thread; the queued call to qApp moves the status
    // update onto the GUI thread.
    QMetaObject::invokeMethod(qApp, [self, service, size, taken] {
      if (self) self->CommandDone(service, size, taken);
    }, Qt::QueuedConnection);
  });
}

void TComdForm::CommandDone(const QString& service, int size, bool taken) {
  const QString time = QTime::currentTime().toString("HH:mm:ss");
  // For example, "10:15:02 sent, 8 byte(s)" when the service took an 8-byte command.
  FPanel->setText(taken ? time + " sent, " + QString::number(size) + " byte(s)"
                        : time + " refused: " + service + " did not take the command (no such service?)");
}

QString TComdForm::StatusLine() const { return FPanel->text(); }

void TComdForm::showEvent(QShowEvent* event) {
  TChildForm::showEvent(event);
  // The command text first: typing goes there, and Enter sends it.
  if (!FFocusSet) {
    FFocusSet = true;
    Memo->setFocus(Qt::OtherFocusReason);
  }
}

bool TComdForm::FormKeyPress(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    close();
    return true;
  }
  // In the binary format Enter is not consumed, so it reaches the text box as a line break instead
  // of sending.
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && FFormat != diag::kBin) {
    sbExecuteClick();
    return true;
  }
  return false;
}

bool TComdForm::eventFilter(QObject* watched, QEvent* event) {
  if ((watched == FControls.Edit || watched == Memo) && event->type() == QEvent::KeyPress) {
    // When FormKeyPress returns false, the key goes on to the edit or text box as usual.
    return FormKeyPress(static_cast<QKeyEvent*>(event));
  }
  return TChildForm::eventFilter(watched, event);
}

void TComdForm::keyPressEvent(QKeyEvent* event) {
  // Keys that reach the window itself get the same handling; unconsumed ones go to the base class.
  if (!FormKeyPress(event)) TChildForm::keyPressEvent(event);
}

void TComdForm::FormActivate() { FMain->SetActiveCommand(this); }

void TComdForm::FormDeactivate() {
  // Clears the host's active command only if it still points here, so another window's activation
  // is not undone.
  if (FMain->IsActive(this)) FMain->SetActiveCommand(nullptr);
}

void TComdForm::FormClose(QCloseEvent* event) {
  // Closing always clears the active command and always accepts the close.
  FMain->SetActiveCommand(nullptr);
  event->accept();
}

QToolButton* TComdForm::FormatButton(int code) const { return FormatButtonOf(FControls.FormatButtons, code); }

int TComdForm::PressedFormat() const { return PressedFormatOf(FControls.FormatButtons); }

QMessageBox* TComdForm::ErrorBox() const { return findChild<QMessageBox*>("CommandError"); }
