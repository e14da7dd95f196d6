/*
 * Builds the controls that data and command windows share: a column layout without margins holding
 * a top bar with the caption and the service edit and, when asked, a second bar of seven exclusive
 * format buttons whose group ids are the format codes from dataFormat. SelectFormat and
 * PressedFormatOf convert between a format's text, its code and the pressed button, and a button's
 * id in the group is the link between them.
 */
#include "FormatControls.h"

#include <QButtonGroup>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QStyle>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "dataFormat.h"

TFormatWindowControls CreateFormatWindowControls(QWidget* window, const QString& caption, const QString& editText) {
  TFormatWindowControls c;
  c.Contents = new QWidget(window);
  c.Layout = new QVBoxLayout(c.Contents);
  // No margins and no spacing, so the bars sit flush against the window frame and each other.
  c.Layout->setContentsMargins(0, 0, 0, 0);
  c.Layout->setSpacing(0);
  c.ToolBar1 = new QToolBar(c.Contents);
  c.Panel1 = new QLabel(caption, c.ToolBar1);
  c.Panel1->setFrameStyle(QFrame::Panel | QFrame::Raised);
  c.Panel1->setContentsMargins(4, 0, 4, 0);
  c.ToolBar1->addWidget(c.Panel1);
  c.Edit = new QLineEdit(editText, c.ToolBar1);
  c.ToolBar1->addWidget(c.Edit);
  c.Layout->addWidget(c.ToolBar1);
  return c;
}

void AddFormatBar(TFormatWindowControls& controls) {
  controls.ToolBar = new QToolBar(controls.Contents);
  controls.FormatButtons = AddFormatButtons(controls.ToolBar);
  controls.Layout->addWidget(controls.ToolBar);
}

QToolButton* AddBarButton(QToolBar* bar, int icon, const QString& tip, const QString& statusTip) {
  auto* button = new QToolButton(bar);
  // `icon` is cast straight to QStyle::StandardPixmap, so callers must pass one of its values.
  button->setIcon(bar->style()->standardIcon(static_cast<QStyle::StandardPixmap>(icon)));
  button->setToolTip(tip);
  button->setStatusTip(statusTip);
  button->setAutoRaise(true);
  bar->addWidget(button);
  return button;
}

QButtonGroup* AddFormatButtons(QToolBar* bar) {
  struct Button {
    const char* caption;
    int code;
  };
  static const Button buttons[] = {{"Bin", diag::kBin},     {"Char", diag::kChar}, {"Long", diag::kLong},
                                   {"Short", diag::kShort}, {"Float", diag::kFloat}, {"Dbl", diag::kDbl},
                                   {"Xtra", diag::kXtra}};
  auto* group = new QButtonGroup(bar);
  // Exclusive: pressing one format button releases the one pressed before.
  group->setExclusive(true);
  for (const Button& b : buttons) {
    auto* button = new QToolButton(bar);
    button->setText(b.caption);
    // Object names such as "FormatBin" and "FormatDbl" let the buttons be found by name.
    button->setObjectName(QString("Format") + b.caption);
    button->setCheckable(true);
    button->setAutoRaise(true);
    bar->addWidget(button);
    // The id is the format code, so group->button(code) and checkedId() speak in codes.
    // QButtonGroup would assign an automatic id to a code of -1.
    group->addButton(button, b.code);
  }
  return group;
}

int SelectFormat(QButtonGroup* group, const QString& formatText) {
  const int code = diag::formatCodeOfText(formatText.toStdString());
  // When the code has no button, no button changes, so an earlier pressed button stays pressed;
  // the code is returned all the same.
  if (QAbstractButton* button = group->button(code)) button->setChecked(true);
  return code;
}

QToolButton* FormatButtonOf(const QButtonGroup* group, int code) {
  return qobject_cast<QToolButton*>(group->button(code));
}

// checkedId() is -1 when no button is pressed; that is mapped to 0.
int PressedFormatOf(const QButtonGroup* group) { return group->checkedId() < 0 ? 0 : group->checkedId(); }

char LocaleDecimalSeparator() {
  QString point = QLocale().decimalPoint();
  // A locale with ',' gives ','. A separator of more than one character, or one beyond Latin-1,
  // falls back to '.'.
  if (point.size() == 1 && point[0].unicode() < 0x100) return static_cast<char>(point[0].unicode());
  return '.';
}
