/*
 * Shared behaviour of the main window's MDI children: it scales forms laid out for a 5 by 13 pixel
 * character cell to the platform's font, builds status bar panels, splits "Short|Long" hints and
 * provides the close and show hooks. Each child deletes itself when closed and, in its destructor,
 * asks the main host to forget it. SetDefaultSized applies DefaultSize twice: once straight away
 * and again at the first show, when the style's frame and control sizes are final.
 */
#include "ChildForm.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFontMetricsF>
#include <QLabel>
#include <QStringList>
#include <QStatusBar>

#include <algorithm>

#include "MainHost.h"
#include "StatusPanel.h"

// With WA_DeleteOnClose an accepted close destroys the window, so the destructor's ForgetChild
// runs for every closed child; FMain must therefore outlive all its children.
TChildForm::TChildForm(TMainHost* mainForm) : QMdiSubWindow(nullptr), FMain(mainForm) {
  setAttribute(Qt::WA_DeleteOnClose);
}

TChildForm::~TChildForm() { FMain->ForgetChild(this); }

QSizeF TChildForm::DesignScale() {
  const QFontMetricsF metrics(QApplication::font());
  // The average over a text of every letter and digit: a font's own average width is often that of
  // 'x' alone.
  const QString letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 ";
  // The text has 63 characters: if it measures 441 pixels, perChar is 7 and the width scale is 7 /
  // 5 = 1.4; a 16 pixel line gives a height scale of 16 / 13, about 1.23. Both are clamped at 1,
  // so a smaller font never shrinks the forms.
  const double perChar = metrics.horizontalAdvance(letters) / letters.size();
  return {std::max(1.0, perChar / 5.0), std::max(1.0, metrics.height() / 13.0)};
}

// The result is truncated: 75 designed pixels at a scale of 1.25 give 93.75, so 93.
int TChildForm::PanelWidth(int designed) { return static_cast<int>(designed * DesignScale().width()); }

void TChildForm::AddStatusPanels(QStatusBar* bar, TStatusPanel** panels, const int* designedWidths,
                                 const QStringList& samples) {
  // The count comes from `samples`, so `panels` and `designedWidths` must have at least that many
  // entries. Only the last panel gets stretch 1.
  const auto count = samples.size();
  for (qsizetype i = 0; i < count; ++i) {
    const bool last = i == count - 1;
    panels[i] = new TStatusPanel(PanelWidth(designedWidths[i]), samples[i], bar);
    if (last) panels[i]->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    bar->addWidget(panels[i], last ? 1 : 0);
  }
}

QSize TChildForm::FittedSize(QSize designed, QSize contentsNeed) const {
  const QSizeF scale = DesignScale();
  // The frame and title bar around the contents, as the sub-window adds them to its contents' hint.
  const QSize decoration = widget() ? sizeHint() - widget()->sizeHint() : QSize();
  const QSize scaled(static_cast<int>(designed.width() * scale.width()),
                     static_cast<int>(designed.height() * scale.height()));
  return scaled.expandedTo(contentsNeed + decoration);
}

QSize TChildForm::UsableSize() const {
  constexpr int UsableWidth = 200;  // designed pixels: the service field and a few status characters
  const QSize decoration = widget() ? sizeHint() - widget()->sizeHint() : QSize();
  const QSize contents = widget() ? widget()->minimumSizeHint() : minimumSizeHint();
  return (contents + decoration).expandedTo({PanelWidth(UsableWidth), 0});
}

void TChildForm::SetHint(QWidget* widget, const QString& hint) {
  // "Open|Opens a file" gives the tip "Open" and the status text "Opens a file". Without a bar,
  // the whole hint is both.
  const int bar = hint.indexOf('|');
  const QString shortPart = bar < 0 ? hint : hint.left(bar);
  widget->setToolTip(shortPart);  // an empty tip shows none
  widget->setStatusTip(bar < 0 ? hint : hint.mid(bar + 1));
}

void TChildForm::SetDefaultSized() {
  resize(DefaultSize());
  FFitWhenShown = true;
}

void TChildForm::showEvent(QShowEvent* event) {
  if (FFitWhenShown) {
    // The flag is cleared first, so only the first show resizes; later shows keep the user's size.
    FFitWhenShown = false;
    resize(DefaultSize());
  }
  QMdiSubWindow::showEvent(event);
}

void TChildForm::closeEvent(QCloseEvent* event) {
  FormClose(event);
  // FormClose may ignore the event; only an accepted close reaches the base class, which then
  // deletes the window.
  if (event->isAccepted()) QMdiSubWindow::closeEvent(event);
}

void TChildForm::FormClose(QCloseEvent* event) { event->accept(); }
