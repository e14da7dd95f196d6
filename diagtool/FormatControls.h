#pragma once
// What data and command windows share: the frame of their controls, the seven format buttons and the
// user's decimal separator.
// GUI thread only.
class QButtonGroup;
class QLabel;
class QLineEdit;
class QString;
class QToolBar;
class QToolButton;
class QVBoxLayout;
class QWidget;

// The controls that data and command windows build alike: the contents with their column layout, the
// top bar `ToolBar1` holding the raised caption `Panel1` and the service edit, and the bar `ToolBar`
// of format buttons. The window adds its own controls and places the bars in the layout.
struct TFormatWindowControls {
  QWidget* Contents = nullptr;
  QVBoxLayout* Layout = nullptr;
  QToolBar* ToolBar1 = nullptr;
  QLabel* Panel1 = nullptr;
  QLineEdit* Edit = nullptr;
  QToolBar* ToolBar = nullptr;
  QButtonGroup* FormatButtons = nullptr;
};

// Builds the contents in `window` with ToolBar1 at the top; `caption` is Panel1's text, `editText` the
// edit's first text. Controls are made in the order of the designed form, which is also the order of
// the Tab key, so the format bar is added by AddFormatBar where the window places it.
TFormatWindowControls CreateFormatWindowControls(QWidget* window, const QString& caption, const QString& editText);
// Adds ToolBar with the format buttons below what the layout holds so far.
void AddFormatBar(TFormatWindowControls& controls);
// Adds a flat button with the style's picture `icon` (a QStyle::StandardPixmap), the hint `tip` and
// the status text `statusTip` to `bar`.
QToolButton* AddBarButton(QToolBar* bar, int icon, const QString& tip, const QString& statusTip);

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
