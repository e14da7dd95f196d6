#pragma once
// The tool's extras beyond its designed windows, as the Misc menu shows them: the switches (typed
// fields, change marks, the history plot), kept in the settings section "Extras", and Export CSV.
// The main window holds one and adds its actions to its action list and its Misc menu.
// GUI thread only.
#include <QList>
#include <QObject>

#include <functional>

#include "MainHost.h"

class QAction;
class QMenu;
class TIniFile;

class TExtrasMenu : public QObject {
  Q_OBJECT
 public:
  // `extras` is set as the switches change; `changed` runs then; `exportCsv` runs for Export CSV.
  TExtrasMenu(TExtras& extras, std::function<void()> changed, std::function<void()> exportCsv, QObject* parent);

  // The actions, named "TypedFields", "ChangeMarks", "HistoryPlot" and "ExportCsv".
  const QList<QAction*>& Actions() const { return FActions; }
  void AddTo(QMenu* menu) const;
  void Load(const TIniFile& ini);
  // False when a value could not be written.
  bool Save(TIniFile& ini) const;

 private:
  void SwitchesChanged();

  TExtras& FExtras;
  std::function<void()> FChanged;
  QList<QAction*> FActions;
};
