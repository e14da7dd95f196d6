#pragma once
// A data window: the contents of one Bex service, read once, periodically or by subscription, shown
// in one of seven formats (characters, 32-, 16- and 64-bit integers, single and double floats, or a
// hex dump) chosen by the service's format text or by the format buttons.
// GUI thread only; deliveries reach DataReceived on the GUI thread through the binding.
#include <QString>
#include <QElapsedTimer>
#include <QStringList>

#include <optional>
#include <string>
#include <vector>

#include "typedFields.h"

#include "FormatControls.h"
#include "ServiceForm.h"

class QFrame;
class QKeyEvent;
class TStatusPanel;
class QLineEdit;
class QMouseEvent;
class QListView;
class QStatusBar;
class QToolBar;
class QToolButton;
class THistoryPlot;
class TMemoLines;
class TMemoLineDelegate;

class TDataForm : public TServiceForm {
  Q_OBJECT
 public:
  explicit TDataForm(TMainHost* mainForm);
  ~TDataForm() override;

  // `text` is a service list entry: name, '|', format, '|', type.
  void SetService(const QString& text);
  void SetFormat(const QString& text);
  void RequestData();

  // TServiceForm
  void DataReceived(const char* data, const int* size, bool noLink) override;

  // TChildForm
  void FormActivate() override;
  void FormDeactivate() override;
  void Refresh() override { RequestData(); }
  QString ContentsText() const override;
  QList<QStringList> CsvRows() const override;

  // Event handlers.
  void ToolButtonClick(int tag);
  void sbRefreshClick() { RequestData(); }
  void eServiceChange();
  // Enter reads again; true when the key was consumed.
  bool eServiceKeyPress(QKeyEvent* event);
  // A right click reads again.
  void MemoMouseDown(QMouseEvent* event);

  // For the main window and the tests.
  int Format() const { return FFormat; }
  QStringList Lines() const;
  QToolButton* FormatButton(int code) const;  // none for code 0
  int PressedFormat() const;                  // the tag of the pressed button, 0 for none
  QLineEdit* ServiceEdit() const { return FControls.Edit; }
  QToolButton* RefreshButton() const { return sbRefresh; }
  QListView* MemoView() const { return Memo; }
  QStatusBar* Status() const { return StatusBar; }
  // The history plot, once a numeric delivery came with the plot switched on.
  THistoryPlot* History() const { return FPlot; }
  const TMemoLines* MemoModel() const { return FMemoLines; }
  QToolBar* FormatBar() const { return FControls.ToolBar; }
  // The size a data window opens at without one of its own in the settings.
  QSize DefaultSize() const override;

 protected:
  void FormClose(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void FormCreate();
  void WidenFor(const QString& firstLine);
  int MemoLineHeight() const;
  // Adds a delivery's values to the plot, shown while there are any.
  void ShowHistory(const std::vector<double>& values, const QStringList& names);
  // Makes room for the plot inside the frame.
  void GrowForPlot();
  void CopySelectedLines();

  TFormatWindowControls FControls;  // its Edit is eService
  QToolButton* sbRefresh = nullptr;
  QListView* Memo = nullptr;
  TMemoLines* FMemoLines = nullptr;
  TMemoLineDelegate* FMemoDelegate = nullptr;
  QStatusBar* StatusBar = nullptr;
  TStatusPanel* FPanels[2] = {nullptr, nullptr};
  QFrame* RedMark = nullptr;

  int FFormat = 0;
  QString FFormatStr;
  std::optional<std::vector<diag::TypedField>> FTypedFields;  // when the format text has several parts
  THistoryPlot* FPlot = nullptr;
  QElapsedTimer FPlotClock;
  QString FLastDelivery;  // when the last delivery came, for the export
  static constexpr std::size_t LastBytesKept = 64 * 1024;  // typed records are small
  std::string FLastBytes;  // the last delivery (its start), for the export of typed fields
};
