#pragma once
// The base of the windows that read one Bex service (list and data windows): the service, its
// access mode (once, periodic or subscribed), the data handler and the refresh timer. Each window
// builds its own controls and hands this class the status panels and the red mark.
// GUI thread only; deliveries reach DataReceived on the GUI thread through the binding.
#include <QString>

#include <cstdint>
#include <vector>

#include "Bex.h"
#include "ChildForm.h"

class QFrame;
class QKeyEvent;
class QLabel;
class QTimer;

class TServiceForm : public TChildForm {
  Q_OBJECT
 public:
  // `subscribeType`: the request kind that subscribed access asks for.
  TServiceForm(TMainHost* mainForm, TRequestKind subscribeType);

  void SetDefaultAccess(TAccessMode mode) { FDefaultAccess = mode; }
  void SetSubscribeType(TRequestKind kind) { FSubscribeType = kind; }

  // The data handler of the binding: `size` points at the byte count.
  virtual void DataReceived(const char* data, const int* size, bool noLink) = 0;

  // TChildForm
  void SetAccessMode(TAccessMode mode) override;
  TAccessMode AccessMode() const override { return FAccessMode; }
  void ChangeRefreshPeriod(int ms) override;
  QString StatusText() const override;
  void ShowRedMark(bool show) override;

  // For the main window and the tests.
  const QString& ServiceName() const { return FServiceName; }
  std::uint32_t ServiceId() const { return FServiceId; }
  TDataHandler* DataHandler() const { return FDataHandler; }
  QTimer* Timer() const { return Timer1; }
  QString Panel(int index) const;
  bool RedMarkShown() const;

 protected:
  // Panel 0 shows the last delivery, panel 1 the access mode.
  void SetControls(std::vector<QLabel*> panels, QFrame* redMark);
  // Gives up the subscription and the data handler. Each window's destructor calls it first, while
  // everything the handler reaches is still there.
  void ReleaseService();
  // Esc closes, Ctrl+R reads again; true when the key was consumed.
  bool FormKeyPress(QKeyEvent* event);
  void keyPressEvent(QKeyEvent* event) override;
  // Each tick of the refresh timer reads once.
  void Timer1Timer() { Refresh(); }
  // Leaves the service; the window closes.
  void FormClose(QCloseEvent* event) override;

  static QString TimeOfDay();

  QString FServiceName;
  TAccessMode FDefaultAccess = TAccessMode::SingleRead;
  TDataHandler* FDataHandler = nullptr;
  QTimer* Timer1 = nullptr;

 private:
  std::vector<QLabel*> FStatusPanels;
  QFrame* FRedMark = nullptr;
  TAccessMode FAccessMode = TAccessMode::SingleRead;
  TRequestKind FSubscribeType;
  bool FClosing = false;
  std::uint32_t FServiceId = NoServiceId;
};
