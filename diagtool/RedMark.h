#pragma once
// The red mark of list and data windows: a small raised panel with a red picture at the top left of
// the window, hidden until the main window shows it while the window's status reports an error.
// GUI thread only.
class QFrame;
class QWidget;

QFrame* CreateRedMark(QWidget* parent);
