/*
 * Runs a name server and numbered test servers as child processes for the tool's tests, plus
 * helpers that open a main window, save screenshots and answer modal dialogs. startNameServer must
 * succeed before startTestServer, because each test server is given the port that the name server
 * wrote to its port file. Each child is held by a unique_ptr, and resetting or replacing that
 * pointer is how this file ends a process; killTestServer sends SIGKILL first. The destructor ends
 * every test server before the name server.
 */
#include "BexSystem.h"

#include <signal.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>
#include <QApplication>
#include <QTimer>

#include "U_main.h"

namespace {

using testsupport::ChildOptions;
using testsupport::ChildProcess;
using testsupport::Stream;

// Ended with SIGTERM (SIGKILL after 3 s); a child that outlives a crashed or timed-out test would hold
// its port for ever, so it also gets SIGTERM when the test goes.
std::unique_ptr<ChildProcess> newChild(const char* program, const QStringList& arguments, ChildOptions options) {
  // The same signal ends the child on a normal stop and when this test process dies first.
  options.stopSignal = SIGTERM;
  options.parentDeathSignal = SIGTERM;
  std::vector<std::string> args;
  for (const QString& a : arguments) args.push_back(a.toStdString());
  return std::make_unique<ChildProcess>(program, args, options);
}

void stop(std::unique_ptr<ChildProcess>& process) { process.reset(); }

}  // namespace

BexSystem::BexSystem() {
  // There is one static directory for every BexSystem, so a name server restarted by a later
  // instance writes its port file in the same place.
  static QTemporaryDir dir;  // lives as long as the test process
  FDir = dir.path();
}

BexSystem::~BexSystem() {
  for (auto& [number, process] : FTestServers) stop(process);
  stop(FNameServer);
}

bool BexSystem::startNameServer() {
  stop(FNameServer);
  const QString portFile = FDir + "/ns.port";
  // A port file left by an earlier start is removed first, so the loop below only accepts the port
  // of this run.
  QFile::remove(portFile);
  FNameServer = newChild(BEX_NAMESERVER_EXE,
                         {"--listen", "127.0.0.1", "--port", QString::number(FPort), "--node", "testnode",
                          "--port-file", portFile},
                         ChildOptions::with({}, Stream::captured(), Stream::passed()));
  // Polls every 10 ms for up to 10 s. A port that fails to parse or is 0 counts as not ready yet.
  // A child that has already exited ends the wait with false.
  QDeadlineTimer deadline(10000);
  while (!deadline.hasExpired()) {
    QFile file(portFile);
    if (file.open(QIODevice::ReadOnly)) {
      bool ok = false;
      quint16 port = file.readAll().trimmed().toUShort(&ok);
      if (ok && port) {
        FPort = port;
        // Only this process's environment is set here; the test servers get the address through
        // their own ChildOptions in startTestServer.
        qputenv("BEX_DNS_NODE", "127.0.0.1");
        qputenv("BEX_DNS_PORT", QByteArray::number(port));
        return true;
      }
    }
    if (!FNameServer->running()) return false;
    QTest::qWait(10);
  }
  return false;
}

void BexSystem::stopNameServer() { stop(FNameServer); }

bool BexSystem::startTestServer(int number) {
  auto& process = FTestServers[number];
  stop(process);
  process = newChild(BEX_TESTSERVER_EXE, {QString::number(number)},
                     ChildOptions::with({{"BEX_DNS_NODE", "127.0.0.1"}, {"BEX_DNS_PORT", std::to_string(FPort)}},
                                        Stream::discarded(), Stream::captured()));
  // Ends early when the server does.
  return process->waitForOutput("serving on port", std::chrono::seconds(10));
}

void BexSystem::killTestServer(int number) {
  auto it = FTestServers.find(number);
  if (it == FTestServers.end() || !it->second) return;
  // A zero wait sends SIGKILL without waiting for the exit, and the reset leaves the map entry
  // empty, so a later stop or start finds nothing to end.
  it->second->stop(SIGKILL, std::chrono::milliseconds(0));
  it->second.reset();
}

// operator[] adds an empty entry for a number that was never started, and stop leaves that entry
// empty.
void BexSystem::stopTestServer(int number) { stop(FTestServers[number]); }

TMainForm* OpenMainForm(std::unique_ptr<TMainForm>& form, const QString& iniPath, const QByteArray& ini) {
  if (!ini.isEmpty()) {
    QFile file(iniPath);
    // A file that cannot be opened is skipped without a message, and the window then reads
    // whatever is already at iniPath.
    if (file.open(QIODevice::WriteOnly)) file.write(ini);
  }
  form = std::make_unique<TMainForm>(iniPath);
  form->show();
  return form.get();
}

void SaveScreenshot(QWidget* widget, const QString& name) {
  // Falls back to the build folder when ZB_SCREENSHOT_DIR is unset; a failed save is ignored.
  QString dir = qEnvironmentVariable("ZB_SCREENSHOT_DIR", ZB_BUILD_DIR);
  widget->grab().save(dir + "/" + name + ".png");
}

void AnswerModal(std::function<void(QWidget*)> answer, bool* shown, int limitMs) {
  if (shown) *shown = false;
  // deadline and poll are shared, so every queued copy of the closure sees the same limit and any
  // copy can break the self-reference.
  auto deadline = std::make_shared<QDeadlineTimer>(limitMs);
  auto poll = std::make_shared<std::function<void()>>();
  *poll = [answer, shown, deadline, poll] {
    if (QWidget* dialog = QApplication::activeModalWidget()) {
      if (shown) *shown = true;
      answer(dialog);
      *poll = nullptr;  // ends the cycle of the shared function
      return;
    }
    if (deadline->hasExpired()) {
      *poll = nullptr;
      return;
    }
    // Each retry queues a copy of the function 10 ms later until a modal widget appears or the
    // deadline passes.
    QTimer::singleShot(10, *poll);
  };
  // The first poll runs once the caller is back in the event loop, which is where the code under
  // test opens its dialog.
  QTimer::singleShot(0, *poll);
}
