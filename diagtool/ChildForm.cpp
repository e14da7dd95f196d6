#include "ChildForm.h"

#include <QCloseEvent>

#include "U_main.h"

TChildForm::TChildForm(TMainForm* mainForm) : QMdiSubWindow(nullptr), FMain(mainForm) {
  setAttribute(Qt::WA_DeleteOnClose);
}

void TChildForm::closeEvent(QCloseEvent* event) {
  FormClose(event);
  if (event->isAccepted()) QMdiSubWindow::closeEvent(event);
}

void TChildForm::FormClose(QCloseEvent* event) { event->accept(); }
