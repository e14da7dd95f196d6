/*
 * Starts test servers as detached processes and finds running ones by reading /proc. A process
 * matches only when its user id, the canonical path of its executable and the name-server address
 * in its environment all equal the tool's own. CloseAll sends SIGTERM to what Find returns, then
 * repeats Find until nothing is left or the time limit passes.
 */
#include "TestServers.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace TestServers {
namespace {

// The value of `name` in a NUL-separated environment block, or `fallback` when it is not set.
QByteArray environmentValue(const QByteArray& block, const QByteArray& name, const QByteArray& fallback) {
  const QByteArray prefix = name + '=';
  // The first entry with the prefix wins; the fallback is used only when no entry has the prefix.
  for (const QByteArray& entry : block.split('\0')) {
    if (entry.startsWith(prefix)) return entry.mid(prefix.size());
  }
  return fallback;
}

QByteArray ownValue(const char* name, const QByteArray& fallback) {
  const char* value = std::getenv(name);
  return value ? QByteArray(value) : fallback;
}

}  // namespace

QString ResolveProgram(const QString& program) {
  // An empty name stays empty, so Start finds no file and Find has no target.
  if (program.isEmpty() || program.contains('/')) return program;
  return QDir(QCoreApplication::applicationDirPath()).filePath(program);
}

bool Start(const QString& program, int number, qint64* pid) {
  QString path = ResolveProgram(program);
  QFileInfo info(path);
  if (!info.isFile() || !info.isExecutable()) return false;
  QProcess process;
  process.setProgram(path);
  process.setArguments({QString::number(number)});
  process.setStandardInputFile(QProcess::nullDevice());
  process.setStandardOutputFile(QProcess::nullDevice());
  process.setStandardErrorFile(QProcess::nullDevice());
  // startDetached fills pid only when the start succeeds; a null pid asks for none.
  return process.startDetached(pid);
}

bool Running(qint64 pid) {
  if (pid <= 0) return false;
  QFile stat(QString("/proc/%1/stat").arg(pid));
  if (!stat.open(QIODevice::ReadOnly)) return false;
  // "pid (name) S ...": the state follows the last ')', as the name may hold any character.
  const QByteArray line = stat.readAll();
  const int close = line.lastIndexOf(')');
  // State Z (zombie) or X (dead) counts as ended, and so does a stat file too short to hold a
  // state.
  return close >= 0 && close + 2 < line.size() && line[close + 2] != 'Z' && line[close + 2] != 'X';
}

std::vector<pid_t> Find(const QString& program) {
  std::vector<pid_t> found;
  const QString target = QFileInfo(ResolveProgram(program)).canonicalFilePath();
  if (target.isEmpty()) return found;
  // The tool and each process fall back to the same defaults, so an address that is unset in both
  // matches.
  const QByteArray node = ownValue("BEX_DNS_NODE", "127.0.0.1");
  const QByteArray port = ownValue("BEX_DNS_PORT", "2505");
  const uid_t me = ::getuid();
  const pid_t self = ::getpid();
  const QStringList entries = QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot);
  for (const QString& entry : entries) {
    bool isNumber = false;
    pid_t pid = entry.toInt(&isNumber);
    if (!isNumber || pid == self) continue;
    const QString dir = "/proc/" + entry;
    struct stat st {};
    // Processes of other users are skipped before their exe link is read.
    if (::stat(dir.toLocal8Bit().constData(), &st) != 0 || st.st_uid != me) continue;
    if (QFileInfo(dir + "/exe").canonicalFilePath() != target) continue;
    QFile environ(dir + "/environ");
    if (!environ.open(QIODevice::ReadOnly)) continue;
    // At most 1 MiB of the environment is read; a variable that lies beyond it counts as unset.
    const QByteArray block = environ.read(1 << 20);
    if (environmentValue(block, "BEX_DNS_NODE", "127.0.0.1") != node) continue;
    if (environmentValue(block, "BEX_DNS_PORT", "2505") != port) continue;
    found.push_back(pid);
  }
  return found;
}

int CloseAll(const QString& program, int timeoutMs) {
  QElapsedTimer clock;
  clock.start();
  std::vector<pid_t> left = Find(program);
  // Each process found here gets SIGTERM once; the later passes only count what is left.
  for (pid_t pid : left) ::kill(pid, SIGTERM);
  while (!left.empty() && clock.elapsed() < timeoutMs) {
    QThread::msleep(20);  // the servers end on their own; this only paces the bounded check
    left = Find(program);
  }
  return static_cast<int>(left.size());
}

}  // namespace TestServers
