#pragma once
// The base of the main window's MDI children (list, data and command windows). The main window
// reaches every kind of child through these operations; each window kind fills in those it has.
// GUI thread only.
#include <QMdiSubWindow>
#include <QSizeF>
#include <QStringList>
#include <QString>

class QLabel;

class TStatusPanel;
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
  // What Export CSV writes: rows of time, service and values; none for a window without contents.
  virtual QList<QStringList> CsvRows() const { return {}; }

  // Gives `widget` a hint of the form "Short|Long": the short part as its tool tip (none when it is
  // empty), the long part as its status text.
  static void SetHint(QWidget* widget, const QString& hint);

  // How much larger this platform's font is than the one the forms were laid out for (about 5
  // pixels per average character and 13 per line), each way; never below 1.
  static QSizeF DesignScale();
  // A status panel width of the designed forms, made to fit this platform's font.
  static int PanelWidth(int designed);
  // Fills `bar` with `count` panels of the designed widths, each wide enough for its sample text
  // where the bar has room, stored in `panels`. The last one takes what the bar has left.
  static void AddStatusPanels(QStatusBar* bar, TStatusPanel** panels, const int* designedWidths,
                              const QStringList& samples);
  // The size a window opens at: the designed size scaled by DesignScale, and no smaller than what
  // its contents need (`contentsNeed`, inside the frame and title bar).
  QSize FittedSize(QSize designed, QSize contentsNeed) const;
  // The size the window opens at when the settings give none; the designed size made to fit.
  virtual QSize DefaultSize() const { return size(); }
  // The least size at which every control shows apart from the others (a memo or list with a few
  // lines), with the frame and title bar; tiling never makes a window smaller.
  QSize UsableSize() const;

 protected:
  // FormClose: decides whether the window closes; the default accepts.
  void closeEvent(QCloseEvent* event) override;
  // Opens the window at DefaultSize when SetDefaultSized was called: only once the window is shown
  // in the frame are its controls' and title bar's sizes those of the platform's style.
  void showEvent(QShowEvent* event) override;
  // Takes DefaultSize now and again when first shown; for a window whose settings give no size.
  void SetDefaultSized();
  virtual void FormClose(QCloseEvent* event);

  TMainHost* const FMain;

 private:
  bool FFitWhenShown = false;
};
