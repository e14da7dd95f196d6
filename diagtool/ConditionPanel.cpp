/*
 * Keeps one text per condition key and, after each change, redraws the panel: texts joined by "; "
 * in key order, a tooltip with one per line, and the panel hidden when no key is left.
 */
#include "ConditionPanel.h"

#include <QPalette>

TConditionPanel::TConditionPanel(QWidget* parent) : TStatusPanel(300, QString(), parent) {
  setObjectName("ConditionPanel");
  QPalette colours = palette();
  colours.setColor(QPalette::WindowText, QColor(160, 0, 0));
  setPalette(colours);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  hide();
}

void TConditionPanel::Begin(const QString& key, const QString& text) {
  FTexts[key] = text;
  Show();
}

void TConditionPanel::End(const QString& key) {
  // Redraws only when the key was actually held.
  if (FTexts.remove(key) > 0) Show();
}

void TConditionPanel::Show() {
  setText(QStringList(FTexts.values()).join("; "));
  setToolTip(QStringList(FTexts.values()).join("\n"));
  setVisible(!FTexts.isEmpty());
}
