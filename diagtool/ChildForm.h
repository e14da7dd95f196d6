#pragma once
// The base of the main window's MDI children (list, data and command windows). The main window
// reaches every kind of child through these operations; each window kind fills in those it has.
// GUI thread only.
#include <QMdiSubWindow>
#include <QString>

class QLabel;
class QStatusBar;
class TMainHost;

// How a list or data window reads its service.
enum class TAccessMode { SingleRead = 0, Periodic = 1, Subscribed = 2 };

class TChildForm : public QMdiSubWindow {
  Q_OBJECT
 public:
  explicit TChildForm(TMainHost* mainForm);
  ~TChildForm() override;

  // Called by the main window when the child becomes or stops being the active one.
  virtual void FormActivate() {}
  virtual void FormDeactivate() {}

  // Data access, for the main window's actions; windows without data access ignore them.
  virtual void SetAccessMode(TAccessMode) {}
  virtual TAccessMode AccessMode() const { return TAccessMode::SingleRead; }
  virtual void Refresh() {}  // a list window's RequestList, a data window's RequestData
  virtual void ChangeRefreshPeriod(int) {}

  // Status panel 0, and the red mark that the main window shows while it reports an error.
  virtual QString StatusText() const { return {}; }
  virtual void ShowRedMark(bool) {}

  // What Copy puts on the clipboard.
  virtual QString ContentsText() const { return {}; }

  // A status panel width of the designed forms, made to fit this platform's font: the forms were
  // laid out for a font of about 5 pixels per character.
  static int PanelWidth(int designed);
  // Fills `bar` with `count` sunken panels of the designed widths, stored in `panels`.
  static void AddStatusPanels(QStatusBar* bar, QLabel** panels, const int* designedWidths, int count);

 protected:
  // FormClose: decides whether the window closes; the default accepts.
  void closeEvent(QCloseEvent* event) override;
  virtual void FormClose(QCloseEvent* event);

  TMainHost* const FMain;
};
