#pragma once
// A real Bex system for the tool's tests: a name server and test servers as processes on loopback,
// started and stopped by the test, every wait bounded.
#include <QByteArray>
#include <QString>
#include <QWidget>

#include <functional>

#include <map>
#include <memory>

#include "testsupport/ChildProcess.h"

class BexSystem {
 public:
  BexSystem();
  ~BexSystem();  // stops everything it started

  // Starts the name server (on a free port the first time, on the same port again after a stop) and
  // points this process's Bex library at it; the library reads the address at its first call, so the
  // first start must come before any. Returns false if it did not come up within the limit.
  bool startNameServer();
  void stopNameServer();
  quint16 port() const { return FPort; }

  // Starts `bex_testserver number` and waits until it serves.
  bool startTestServer(int number);
  // Kills it at once (SIGKILL), as a crash would.
  void killTestServer(int number);
  void stopTestServer(int number);

 private:
  QString FDir;
  quint16 FPort = 0;
  std::unique_ptr<testsupport::ChildProcess> FNameServer;
  std::map<int, std::unique_ptr<testsupport::ChildProcess>> FTestServers;
};

class TMainForm;

// Makes a main window in `form` on the settings file `iniPath`, written with `ini` first unless that
// is empty, and shows it.
TMainForm* OpenMainForm(std::unique_ptr<TMainForm>& form, const QString& iniPath, const QByteArray& ini = {});

// Hands `bytes` to a list or data window as its data handler gets them.
template <class Window>
void deliver(Window* window, const QByteArray& bytes, bool noLink = false) {
  int size = bytes.size();
  window->DataReceived(bytes.constData(), &size, noLink);
}

// Writes a picture of `widget` to the build folder as `name`.png (for a person to look at).
void SaveScreenshot(QWidget* widget, const QString& name);

// Runs `answer` on the next modal dialog once it shows (within `limitMs`); for dialogs that the code
// under test opens and waits on. Returns at once; `shown` (if given) is set when the dialog was seen.
void AnswerModal(std::function<void(QWidget*)> answer, bool* shown = nullptr, int limitMs = 5000);
