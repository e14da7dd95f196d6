/*
 * Builds one checkable action per entry of the switch table, each tied by a member pointer to a
 * flag of TExtras, plus an Export CSV action. The flags are loaded from and saved to the "Extras"
 * section of the settings. FActions holds the switch actions first, in table order, so Switches[i]
 * and FActions[i] belong together; Load and SwitchesChanged rely on this.
 */
#include "ExtrasMenu.h"

#include <QAction>
#include <QMenu>

#include <iterator>

#include "IniFile.h"

namespace {

const char* const ExtrasSection = "Extras";

// A switch: its action, its key in the section and its flag.
struct Switch {
  const char* action;
  const char* key;
  const char* caption;
  const char* hint;  // "Short|Long"
  // A pointer to a bool member of TExtras, so a single loop can read and write every switch.
  bool TExtras::*flag;
};
const Switch Switches[] = {
    {"TypedFields", "Typed Fields", "Typed Fields", "Typed Fields|Shows a format of several fields field by field",
     &TExtras::TypedFields},
    {"ChangeMarks", "Change Marks", "Change Marks", "Change Marks|Draws values changed since the previous delivery in red",
     &TExtras::ChangeMarks},
    {"HistoryPlot", "History Plot", "History Plot",
     "History Plot|Plots the values of numeric services over their last deliveries", &TExtras::History}};

QAction* newAction(QObject* parent, const char* name, const QString& caption, const QString& hint) {
  auto* action = new QAction(caption, parent);
  action->setObjectName(name);
  action->setProperty("category", "Misc");
  const int bar = hint.indexOf('|');
  // When the hint has no bar, indexOf gives -1, left(-1) returns the whole hint and mid(0) also
  // returns it, so both tips show the full text.
  action->setToolTip(hint.left(bar));
  action->setStatusTip(hint.mid(bar + 1));
  return action;
}

}  // namespace

TExtrasMenu::TExtrasMenu(TExtras& extras, std::function<void()> changed, std::function<void()> exportCsv,
                         QObject* parent)
    : QObject(parent), FExtras(extras), FChanged(std::move(changed)) {
  for (const Switch& s : Switches) {
    // The actions are children of `parent`, not of this object.
    QAction* action = newAction(parent, s.action, s.caption, s.hint);
    action->setCheckable(true);
    connect(action, &QAction::triggered, this, &TExtrasMenu::SwitchesChanged);
    FActions << action;
  }
  QAction* exporting = newAction(parent, "ExportCsv", "Export CSV...", "Export CSV|Saves the active window's contents as CSV");
  connect(exporting, &QAction::triggered, this, [exportCsv] { exportCsv(); });
  FActions << exporting;
}

void TExtrasMenu::AddTo(QMenu* menu) const {
  for (QAction* action : FActions) menu->addAction(action);
}

void TExtrasMenu::Load(const TIniFile& ini) {
  for (std::size_t i = 0; i < std::size(Switches); ++i) {
    // A missing key reads as false. setChecked does not emit triggered, so loading does not run
    // FChanged.
    FExtras.*Switches[i].flag = ini.ReadBool(ExtrasSection, Switches[i].key, false);
    FActions[static_cast<qsizetype>(i)]->setChecked(FExtras.*Switches[i].flag);
  }
}

bool TExtrasMenu::Save(TIniFile& ini) const {
  bool written = true;
  // The write comes before `&& written`, so every key is still written after an earlier failure;
  // the result is false if any write failed.
  for (const Switch& s : Switches) written = ini.WriteBool(ExtrasSection, s.key, FExtras.*s.flag) && written;
  return written;
}

void TExtrasMenu::SwitchesChanged() {
  // Every flag is copied from its action, not only the one that was clicked, and FChanged then
  // runs once.
  for (std::size_t i = 0; i < std::size(Switches); ++i) FExtras.*Switches[i].flag = FActions[static_cast<qsizetype>(i)]->isChecked();
  FChanged();
}
