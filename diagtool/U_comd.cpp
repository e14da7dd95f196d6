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
#include "IniFile.h"
#include "MainHost.h"
#include "commandPacking.h"
#include "dataFormat.h"

namespace {

constexpr int DesignedWidth = 370;
constexpr int DesignedHeight = 127;
const char* const CommandSection = "Command Form";

}  // namespace

TComdForm::TComdForm(TMainHost* mainForm) : TChildForm(mainForm) {
  setWindowTitle("ComdForm");
  FControls = CreateFormatWindowControls(this, "Command", "eComd");
  sbExecute = AddBarButton(FControls.ToolBar1, QStyle::SP_MediaPlay, "Execute", "Executes command");

  Memo = new QPlainTextEdit(FControls.Contents);
  FControls.Layout->addWidget(Memo, 1);
  AddFormatBar(FControls);

  connect(sbExecute, &QToolButton::clicked, this, &TComdForm::sbExecuteClick);
  connect(FControls.FormatButtons, &QButtonGroup::idClicked, this, &TComdForm::ToolButtonClick);
  FControls.Edit->installEventFilter(this);
  Memo->installEventFilter(this);

  setWidget(FControls.Contents);
  FormCreate();
}

void TComdForm::FormCreate() {
  TIniFile& ini = FMain->IniFile();
  resize(ini.ReadInteger(CommandSection, "Width", DesignedWidth),
         ini.ReadInteger(CommandSection, "height", DesignedHeight));
  Memo->setFont(FMain->ChildFont());
}

void TComdForm::SetService(const QString& text) {
  diag::EntryParts parts = diag::splitEntry(text.toStdString());
  FServiceName = QString::fromStdString(parts.name);
  SetFormat(QString::fromStdString(parts.afterBar));
  FControls.Edit->setText(FServiceName);
  setWindowTitle("Command for " + FServiceName);
}

void TComdForm::SetFormat(const QString& text) {
  FFormatStr = QString::fromStdString(diag::commandWindowFormatText(text.toStdString()));
  FFormat = SelectFormat(FControls.FormatButtons, FFormatStr);
}

void TComdForm::sbExecuteClick() {
  if (FFormat == diag::kNoFormat) return;
  // The text as typed, lines separated by CR LF, in the system's text encoding.
  std::string text = Memo->toPlainText().replace('\n', "\r\n").toStdString();
  diag::PackedCommand packed = diag::packCommand(FFormat, text, LocaleDecimalSeparator());
  if (!packed.ok) {
    // Window-modal without a nested event loop: the deliveries of other windows go on meanwhile.
    auto* box = new QMessageBox(QMessageBox::Critical, FMain->Title(), QString::fromStdString(packed.error),
                                QMessageBox::Ok, this);
    box->setObjectName("CommandError");
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
    return;
  }
  BexCommandAsync(FControls.Edit->text().toStdString(), std::move(packed.bytes));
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
  if ((watched == FControls.Edit || watched == Memo) && event->type() == QEvent::KeyPress) {
    return FormKeyPress(static_cast<QKeyEvent*>(event));
  }
  return TChildForm::eventFilter(watched, event);
}

void TComdForm::keyPressEvent(QKeyEvent* event) {
  if (!FormKeyPress(event)) TChildForm::keyPressEvent(event);
}

void TComdForm::FormActivate() { FMain->SetActiveCommand(this); }

void TComdForm::FormDeactivate() {
  if (FMain->IsActive(this)) FMain->SetActiveCommand(nullptr);
}

void TComdForm::FormClose(QCloseEvent* event) {
  FMain->SetActiveCommand(nullptr);
  event->accept();
}

QToolButton* TComdForm::FormatButton(int code) const { return FormatButtonOf(FControls.FormatButtons, code); }

int TComdForm::PressedFormat() const { return PressedFormatOf(FControls.FormatButtons); }

QMessageBox* TComdForm::ErrorBox() const { return findChild<QMessageBox*>("CommandError"); }
