#pragma once
// What data and command windows share: the seven format buttons and the user's decimal separator.
// GUI thread only.
class QButtonGroup;
class QString;
class QToolBar;
class QToolButton;

// Adds the format buttons to `bar` as grouped check buttons, in the order "Bin", "Char", "Long",
// "Short", "Float", "Dbl", "Xtra"; each button's id in the returned group is its format code.
QButtonGroup* AddFormatButtons(QToolBar* bar);

// Presses the button of the format that `formatText` names (none for a format without one) and
// returns its code.
int SelectFormat(QButtonGroup* group, const QString& formatText);
QToolButton* FormatButtonOf(const QButtonGroup* group, int code);
// The code of the pressed button, 0 for none.
int PressedFormatOf(const QButtonGroup* group);

// The decimal separator of the user's locale when it is one 8-bit character, otherwise '.'.
char LocaleDecimalSeparator();
