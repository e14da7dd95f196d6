#include "ChildForm.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFontMetricsF>
#include <QLabel>
#include <QStatusBar>

#include <algorithm>

#include "MainHost.h"

TChildForm::TChildForm(TMainHost* mainForm) : QMdiSubWindow(nullptr), FMain(mainForm) {
  setAttribute(Qt::WA_DeleteOnClose);
}

TChildForm::~TChildForm() { FMain->ForgetChild(this); }

int TChildForm::PanelWidth(int designed) {
  const double perChar = QFontMetricsF(QApplication::font()).averageCharWidth();
  return static_cast<int>(designed * std::max(1.0, perChar / 5.0));
}

void TChildForm::AddStatusPanels(QStatusBar* bar, QLabel** panels, const int* designedWidths, int count) {
  for (int i = 0; i < count; ++i) {
    const bool last = i == count - 1;
    panels[i] = new QLabel(bar);
    // The last panel takes what the window has left, so its text is not cut where a font is wider
    // than the one the form was laid out for.
    if (last) panels[i]->setMinimumWidth(PanelWidth(designedWidths[i]));
    else panels[i]->setFixedWidth(PanelWidth(designedWidths[i]));
    panels[i]->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    bar->addWidget(panels[i], last ? 1 : 0);
  }
}

void TChildForm::closeEvent(QCloseEvent* event) {
  FormClose(event);
  if (event->isAccepted()) QMdiSubWindow::closeEvent(event);
}

void TChildForm::FormClose(QCloseEvent* event) { event->accept(); }
