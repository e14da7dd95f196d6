#pragma once
// What data and command windows share: the seven format buttons and the user's decimal separator.
// GUI thread only.
class QButtonGroup;
class QToolBar;

// Adds the format buttons to `bar` as grouped check buttons, in the order "Bin", "Char", "Long",
// "Short", "Float", "Dbl", "Xtra"; each button's id in the returned group is its format code.
QButtonGroup* AddFormatButtons(QToolBar* bar);

// The decimal separator of the user's locale when it is one 8-bit character, otherwise '.'.
char LocaleDecimalSeparator();
