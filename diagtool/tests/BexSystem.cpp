#include "BexSystem.h"

#include <signal.h>
#include <sys/prctl.h>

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

// A child that outlives a crashed or timed-out test would hold its port for ever.
std::unique_ptr<QProcess> newChild() {
  auto process = std::make_unique<QProcess>();
  process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
  return process;
}

void stop(std::unique_ptr<QProcess>& process) {
  if (!process) return;
  if (process->state() != QProcess::NotRunning) {
    process->terminate();
    if (!process->waitForFinished(3000)) {
      process->kill();
      process->waitForFinished(3000);
    }
  }
  process.reset();
}

QProcessEnvironment environmentFor(quint16 port) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("BEX_DNS_NODE", "127.0.0.1");
  env.insert("BEX_DNS_PORT", QString::number(port));
  return env;
}

}  // namespace

BexSystem::BexSystem() {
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
  QFile::remove(portFile);
  FNameServer = newChild();
  FNameServer->setProcessChannelMode(QProcess::ForwardedErrorChannel);
  FNameServer->start(BEX_NAMESERVER_EXE, {"--listen", "127.0.0.1", "--port", QString::number(FPort),
                                          "--node", "testnode", "--port-file", portFile});
  QDeadlineTimer deadline(10000);
  while (!deadline.hasExpired()) {
    QFile file(portFile);
    if (file.open(QIODevice::ReadOnly)) {
      bool ok = false;
      quint16 port = file.readAll().trimmed().toUShort(&ok);
      if (ok && port) {
        FPort = port;
        qputenv("BEX_DNS_NODE", "127.0.0.1");
        qputenv("BEX_DNS_PORT", QByteArray::number(port));
        return true;
      }
    }
    if (FNameServer->state() == QProcess::NotRunning) return false;
    QTest::qWait(10);
  }
  return false;
}

void BexSystem::stopNameServer() { stop(FNameServer); }

bool BexSystem::startTestServer(int number) {
  auto& process = FTestServers[number];
  stop(process);
  process = newChild();
  process->setProcessEnvironment(environmentFor(FPort));
  process->setProcessChannelMode(QProcess::SeparateChannels);
  process->setReadChannel(QProcess::StandardError);
  process->start(BEX_TESTSERVER_EXE, {QString::number(number)});
  QByteArray seen;
  QDeadlineTimer deadline(10000);
  while (!deadline.hasExpired()) {
    if (!process->waitForReadyRead(100)) {
      if (process->state() == QProcess::NotRunning) return false;
      continue;
    }
    seen += process->readAllStandardError();
    if (seen.contains("serving on port")) return true;
  }
  return false;
}

void BexSystem::killTestServer(int number) {
  auto it = FTestServers.find(number);
  if (it == FTestServers.end() || !it->second) return;
  it->second->kill();
  it->second->waitForFinished(3000);
  it->second.reset();
}

void BexSystem::stopTestServer(int number) { stop(FTestServers[number]); }

TMainForm* OpenMainForm(std::unique_ptr<TMainForm>& form, const QString& iniPath, const QByteArray& ini) {
  if (!ini.isEmpty()) {
    QFile file(iniPath);
    if (file.open(QIODevice::WriteOnly)) file.write(ini);
  }
  form = std::make_unique<TMainForm>(iniPath);
  form->show();
  return form.get();
}

void SaveScreenshot(QWidget* widget, const QString& name) {
  QString dir = qEnvironmentVariable("ZB_SCREENSHOT_DIR", ZB_BUILD_DIR);
  widget->grab().save(dir + "/" + name + ".png");
}

void AnswerModal(std::function<void(QWidget*)> answer, bool* shown, int limitMs) {
  if (shown) *shown = false;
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
    QTimer::singleShot(10, *poll);
  };
  QTimer::singleShot(0, *poll);
}
