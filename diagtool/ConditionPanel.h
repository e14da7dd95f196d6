#pragma once
// The main window's panel for the tool's own conditions (a name server that cannot be reached, a test
// server that ended at once, settings that cannot be written): kept apart from the panel that hover
// hints write to, so that no hint replaces them, and each one shown until it is ended. Hidden while
// there is none. GUI thread only.
#include <QMap>
#include <QString>

#include "StatusPanel.h"

class TConditionPanel : public TStatusPanel {
  Q_OBJECT
 public:
  explicit TConditionPanel(QWidget* parent);

  // Shows `text` for the condition `key`, replacing what that key showed.
  void Begin(const QString& key, const QString& text);
  // The condition `key` is over: its text goes.
  void End(const QString& key);
  bool Holds(const QString& key) const { return FTexts.contains(key); }

 private:
  void Show();

  QMap<QString, QString> FTexts;  // by key, in the order of the keys
};
