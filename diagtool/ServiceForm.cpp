#include "ServiceForm.h"

#include <QCloseEvent>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QTime>
#include <QTimer>

#include "MainHost.h"

TServiceForm::TServiceForm(TMainHost* mainForm, TRequestKind subscribeType)
    : TChildForm(mainForm), FSubscribeType(subscribeType) {
  // The handler runs from the event loop only, never before the window is built.
  FDataHandler = TDataHandler::Create(
      [this](const char* data, const int* size, bool noLink) { DataReceived(data, size, noLink); });
  Timer1 = new QTimer(this);
  Timer1->setInterval(FMain->RefreshPeriod());
  connect(Timer1, &QTimer::timeout, this, &TServiceForm::Timer1Timer);
}

void TServiceForm::SetControls(std::vector<QLabel*> panels, QFrame* redMark) {
  FStatusPanels = std::move(panels);
  FRedMark = redMark;
}

void TServiceForm::ReleaseService() {
  // A window destroyed without closing (the main window going) still gives up its subscription.
  BexReleaseAsync(FServiceId);
  FServiceId = NoServiceId;
  FDataHandler->Release();
}

void TServiceForm::SetAccessMode(TAccessMode mode) {
  FAccessMode = mode;
  switch (mode) {
    case TAccessMode::SingleRead:
      Timer1->stop();
      BexReleaseAsync(FServiceId);
      FServiceId = NoServiceId;
      if (!FClosing) RequestService(FServiceName.toStdString(), FDataHandler, TRequestKind::SingleRead);
      FStatusPanels[1]->clear();
      break;
    case TAccessMode::Periodic:
      // A period that is not positive (only a settings file can give one) never ticks.
      if (Timer1->interval() > 0) Timer1->start();
      BexReleaseAsync(FServiceId);
      FServiceId = NoServiceId;
      FStatusPanels[1]->setText("Periodic, " + QString::number(Timer1->interval()) + " msec");
      break;
    case TAccessMode::Subscribed:
      Timer1->stop();
      if (FServiceId == NoServiceId) {
        FServiceId = RequestService(FServiceName.toStdString(), FDataHandler, FSubscribeType);
        if (FServiceId == 0) FServiceId = NoServiceId;  // arguments the library cannot use
      }
      FStatusPanels[1]->setText("Subscribed");
      break;
    default:
      break;
  }
  FDefaultAccess = mode;
}

void TServiceForm::ChangeRefreshPeriod(int ms) {
  // The timer runs in periodic access only: setting the period restarts a running timer and leaves
  // a stopped one stopped.
  Timer1->setInterval(ms);
  if (Timer1->isActive() && ms <= 0) Timer1->stop();
  if (FAccessMode == TAccessMode::Periodic) {
    if (ms > 0 && !Timer1->isActive()) Timer1->start();
    FStatusPanels[1]->setText("Periodic, changed to " + QString::number(ms));
  }
}

bool TServiceForm::FormKeyPress(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    close();
    return true;
  }
  if (event->key() == Qt::Key_R && (event->modifiers() & Qt::ControlModifier)) {
    Refresh();
    return true;
  }
  return false;
}

void TServiceForm::keyPressEvent(QKeyEvent* event) {
  if (!FormKeyPress(event)) TChildForm::keyPressEvent(event);
}

void TServiceForm::FormClose(QCloseEvent* event) {
  FClosing = true;
  SetAccessMode(TAccessMode::SingleRead);
  event->accept();
}

QString TServiceForm::StatusText() const { return FStatusPanels[0]->text(); }

void TServiceForm::ShowRedMark(bool show) {
  if (show == FRedMark->isVisible()) return;
  FRedMark->setVisible(show);
  if (show) FRedMark->raise();
}

bool TServiceForm::RedMarkShown() const { return !FRedMark->isHidden(); }

QString TServiceForm::Panel(int index) const {
  return index >= 0 && index < static_cast<int>(FStatusPanels.size()) ? FStatusPanels[index]->text() : QString();
}

QString TServiceForm::TimeOfDay() { return QTime::currentTime().toString("HH:mm:ss"); }
