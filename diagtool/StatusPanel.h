#pragma once
// One panel of a status bar, as the designed forms have them: a sunken box of a designed width that
// shows one line of text. Where the bar is too narrow for every panel at its width, the panels give
// way down to a few characters each, so that they never overlap, and a text that does not fit is
// cut and ends with "...". text() is always the whole text.
// GUI thread only.
#include <QFrame>
#include <QString>

class TStatusPanel : public QFrame {
  Q_OBJECT
 public:
  // `width`: the width the panel asks for, in pixels of this platform; `sample`: a text it should
  // show uncut when it can (its width counts too).
  TStatusPanel(int width, const QString& sample, QWidget* parent);

  const QString& text() const { return FText; }
  void setText(const QString& text);
  void clear() { setText(QString()); }
  // What is drawn: the text, or its start followed by "..." where the panel is too narrow.
  QString ShownText() const;
  // `text` cut to `width` pixels in `metrics`, ending with "..." when it was cut.
  static QString Elided(const QString& text, const QFontMetrics& metrics, int width);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int TextWidth() const;  // the room for the text inside the frame and margins

  QString FText;
  int FWidth;
  QString FSample;
};
