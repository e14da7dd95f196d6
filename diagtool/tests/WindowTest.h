#pragma once
// The fixture of the window tests: a real Bex system, a folder for settings files and the main window
// under test, made anew by each test on a settings file of its own.
// GUI thread only.
#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <initializer_list>
#include <memory>

#include "BexSystem.h"
#include "U_main.h"

class WindowTest : public QObject {
 protected:
  // Starts the name server and the test servers numbered `testServers`.
  bool startSystem(std::initializer_list<int> testServers);
  // A shown main window on a fresh settings file, written with `ini` first unless that is empty.
  TMainForm* newMainForm(const QByteArray& ini = {});
  // The same once its first idle moment, which opens the server list, is over; a test's own windows
  // come after it.
  TMainForm* newIdleMainForm(const QByteArray& ini = {});

  // Drops the main window, then waits (bounded) until the library calls that its windows queued have
  // run, so that none reaches the next test.
  bool dropMainForm();

  // OpenChild of the main window, as the window class asked for (none when it is another).
  template <class Window>
  Window* openChild(const QString& text, ChildKind kind) {
    return qobject_cast<Window*>(form->OpenChild(text, kind));
  }

  // The captions of the main window's children, in their order.
  QStringList captions() const;
  // The child captioned `caption`, or none.
  TChildForm* childCaptioned(const QString& caption) const;

  BexSystem system;
  QTemporaryDir dir;
  std::unique_ptr<TMainForm> form;
  QString iniPath;  // the settings file of the current main window

 private:
  int FRun = 0;
};
