/*
 * Polls each started test server on its own timer every StepMs. A process gone before WatchMs is
 * reported through EndedAtOnce, which names a served list entry with its number when there is one.
 * A process still running at WatchMs is reported through CameUp. In both cases the timer stops and
 * the watched count drops before the signal goes out.
 */
#include "TestServerWatch.h"

#include <QElapsedTimer>
#include <QTimer>

#include <memory>

#include "TestServers.h"

TTestServerWatch::TTestServerWatch(std::function<QStringList()> servedEntries, QObject* parent)
    : QObject(parent), FServedEntries(std::move(servedEntries)) {}

void TTestServerWatch::Watch(qint64 pid, int number) {
  auto* watch = new QTimer(this);
  watch->setInterval(StepMs);
  auto started = std::make_shared<QElapsedTimer>();
  started->start();
  ++FWatching;
  // Ended here, not through the timer's destruction, which the owner's own may come after.
  auto finish = [this, watch] {
    watch->stop();
    watch->deleteLater();
    --FWatching;
  };
  connect(watch, &QTimer::timeout, this, [this, finish, started, pid, number] {
    if (TestServers::Running(pid)) {
      if (started->elapsed() >= WatchMs) {
        finish();
        emit CameUp(number);
      }
      return;
    }
    finish();
    const QString name = "TESTSERVER_" + QString::number(number);
    bool listed = false;
    // An entry counts when it begins with "TESTSERVER_<number>@", with or without a leading '+'.
    for (const QString& item : FServedEntries()) listed = listed || item.startsWith(name + "@") || item.startsWith("+" + name + "@");
    emit EndedAtOnce(number, listed ? "Test server " + QString::number(number) + " ended at once: " + name + " is served already"
                                    : "Test server " + QString::number(number) + " ended at once");
  });
  watch->start();
}
