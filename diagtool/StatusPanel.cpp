/*
 * Draws a status panel's text itself, so the panel's width comes from its designed width and its
 * sample, and a text too long for that width is elided at paint time while text() keeps it whole.
 */
#include "StatusPanel.h"

#include <QFontMetrics>
#include <QPainter>
#include <QSizePolicy>

#include <algorithm>

namespace {

constexpr int TextMargin = 3;  // each side, inside the frame

}  // namespace

TStatusPanel::TStatusPanel(int width, const QString& sample, QWidget* parent)
    : QFrame(parent), FWidth(width), FSample(sample) {
  setFrameStyle(QFrame::Panel | QFrame::Sunken);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void TStatusPanel::setText(const QString& text) {
  if (text == FText) return;
  FText = text;
  update();
}

QString TStatusPanel::Elided(const QString& text, const QFontMetrics& metrics, int width) {
  if (metrics.horizontalAdvance(text) <= width) return text;
  const QString dots = "...";
  // The longest start that fits with the dots: the advance of a start grows with its length.
  int low = 0, high = static_cast<int>(text.size());
  while (low < high) {
    // mid rounds up so that low = mid always moves on; when "abc..." fits and "abcd..." does not,
    // the search ends with low 3, and when even "..." does not fit, with low 0 and only the dots.
    const int mid = (low + high + 1) / 2;
    if (metrics.horizontalAdvance(text.left(mid) + dots) <= width) low = mid;
    else high = mid - 1;
  }
  return text.left(low) + dots;
}

int TStatusPanel::TextWidth() const { return contentsRect().width() - 2 * TextMargin; }

QString TStatusPanel::ShownText() const { return Elided(FText, fontMetrics(), TextWidth()); }

QSize TStatusPanel::sizeHint() const {
  const int frame = 2 * frameWidth();
  const int sampleWidth = fontMetrics().horizontalAdvance(FSample) + 2 * TextMargin + frame;
  // The width is the larger of the designed width and the sample's width with margins and frame;
  // the height is one line plus the frame and two pixels.
  return {std::max(FWidth, sampleWidth), fontMetrics().height() + frame + 2};
}

QSize TStatusPanel::minimumSizeHint() const {
  const int frame = 2 * frameWidth();
  // The narrowest a squeezed panel gets is the width of "W...", so it still shows a character and
  // the dots.
  return {fontMetrics().horizontalAdvance("W...") + 2 * TextMargin + frame, fontMetrics().height() + frame + 2};
}

void TStatusPanel::paintEvent(QPaintEvent* event) {
  QFrame::paintEvent(event);
  QPainter painter(this);
  const QRect room = contentsRect().adjusted(TextMargin, 0, -TextMargin, 0);
  // The clip keeps a line that still overflows out of the margins and the frame.
  painter.setClipRect(room);
  painter.drawText(room, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, ShownText());
}
