#include "ChildForm.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFontMetricsF>

#include <algorithm>

#include "U_main.h"

TChildForm::TChildForm(TMainForm* mainForm) : QMdiSubWindow(nullptr), FMain(mainForm) {
  setAttribute(Qt::WA_DeleteOnClose);
}

TChildForm::~TChildForm() { FMain->ForgetChild(this); }

int TChildForm::PanelWidth(int designed) {
  const double perChar = QFontMetricsF(QApplication::font()).averageCharWidth();
  return static_cast<int>(designed * std::max(1.0, perChar / 5.0));
}

void TChildForm::closeEvent(QCloseEvent* event) {
  FormClose(event);
  if (event->isAccepted()) QMdiSubWindow::closeEvent(event);
}

void TChildForm::FormClose(QCloseEvent* event) { event->accept(); }
