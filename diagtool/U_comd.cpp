#include "U_comd.h"

#include <QButtonGroup>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QStyle>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "Bex.h"
#include "FormatControls.h"
#include "U_main.h"
#include "commandPacking.h"
#include "dataFormat.h"

namespace {

constexpr int DesignedWidth = 370;
constexpr int DesignedHeight = 127;
const char* const CommandSection = "Command Form";

}  // namespace

TComdForm::TComdForm(TMainForm* mainForm) : TChildForm(mainForm) {
  setWindowTitle("ComdForm");
  FContents = new QWidget(this);
  auto* layout = new QVBoxLayout(FContents);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  ToolBar1 = new QToolBar(FContents);
  Panel1 = new QLabel("Command", ToolBar1);
  Panel1->setFrameStyle(QFrame::Panel | QFrame::Raised);
  Panel1->setContentsMargins(4, 0, 4, 0);
  ToolBar1->addWidget(Panel1);
  eComd = new QLineEdit("eComd", ToolBar1);
  ToolBar1->addWidget(eComd);
  sbExecute = new QToolButton(ToolBar1);
  sbExecute->setIcon(style()->standardIcon(QStyle::SP_MediaPlay));
  sbExecute->setToolTip("Execute");
  sbExecute->setStatusTip("Executes command");
  sbExecute->setAutoRaise(true);
  ToolBar1->addWidget(sbExecute);
  layout->addWidget(ToolBar1);

  Memo = new QPlainTextEdit(FContents);
  layout->addWidget(Memo, 1);

  ToolBar = new QToolBar(FContents);
  FFormatButtons = AddFormatButtons(ToolBar);
  layout->addWidget(ToolBar);

  connect(sbExecute, &QToolButton::clicked, this, &TComdForm::sbExecuteClick);
  connect(FFormatButtons, &QButtonGroup::idClicked, this, &TComdForm::ToolButtonClick);
  eComd->installEventFilter(this);
  Memo->installEventFilter(this);

  setWidget(FContents);
  FormCreate();
}

void TComdForm::FormCreate() {
  TIniFile& ini = *FMain->FIniFile;
  resize(ini.ReadInteger(CommandSection, "Width", DesignedWidth),
         ini.ReadInteger(CommandSection, "height", DesignedHeight));
  Memo->setFont(FMain->FChildFont);
}

void TComdForm::SetService(const QString& text) {
  diag::EntryParts parts = diag::splitEntry(text.toStdString());
  FServiceName = QString::fromStdString(parts.name);
  SetFormat(QString::fromStdString(parts.afterBar));
  eComd->setText(FServiceName);
  setWindowTitle("Command for " + FServiceName);
}

void TComdForm::SetFormat(const QString& text) {
  FFormatStr = QString::fromStdString(diag::commandWindowFormatText(text.toStdString()));
  FFormat = SelectFormat(FFormatButtons, FFormatStr);
}

void TComdForm::sbExecuteClick() {
  if (FFormat == diag::kNoFormat) return;
  // The text as typed, lines separated by CR LF, in the system's text encoding.
  std::string text = Memo->toPlainText().replace('\n', "\r\n").toStdString();
  diag::PackedCommand packed = diag::packCommand(FFormat, text, LocaleDecimalSeparator());
  if (!packed.ok) {
    // Window-modal without a nested event loop: the deliveries of other windows go on meanwhile.
    auto* box = new QMessageBox(QMessageBox::Critical, FMain->windowTitle(), QString::fromStdString(packed.error),
                                QMessageBox::Ok, this);
    box->setObjectName("CommandError");
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
    return;
  }
  BexCommandAsync(eComd->text().toStdString(), std::move(packed.bytes));
}

bool TComdForm::FormKeyPress(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    close();
    return true;
  }
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && FFormat != diag::kBin) {
    sbExecuteClick();
    return true;
  }
  return false;
}

bool TComdForm::eventFilter(QObject* watched, QEvent* event) {
  if ((watched == eComd || watched == Memo) && event->type() == QEvent::KeyPress) {
    return FormKeyPress(static_cast<QKeyEvent*>(event));
  }
  return TChildForm::eventFilter(watched, event);
}

void TComdForm::keyPressEvent(QKeyEvent* event) {
  if (!FormKeyPress(event)) TChildForm::keyPressEvent(event);
}

void TComdForm::FormActivate() { FMain->SetActiveCommand(this); }

void TComdForm::FormDeactivate() {
  if (FMain->FActiveCommand == this) FMain->SetActiveCommand(nullptr);
}

void TComdForm::FormClose(QCloseEvent* event) {
  FMain->SetActiveCommand(nullptr);
  event->accept();
}

QToolButton* TComdForm::FormatButton(int code) const { return FormatButtonOf(FFormatButtons, code); }

int TComdForm::PressedFormat() const { return PressedFormatOf(FFormatButtons); }

QMessageBox* TComdForm::ErrorBox() const { return findChild<QMessageBox*>("CommandError"); }
