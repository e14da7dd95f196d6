#pragma once
// Feedback on started test servers: a test server that ends within its first seconds did not come
// up (most often because one with its number serves already), and the person who started it is
// told; one still running after them came up. Watched from the event loop.
// GUI thread only.
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

class TTestServerWatch : public QObject {
  Q_OBJECT
 public:
  static constexpr int WatchMs = 3000;
  static constexpr int StepMs = 100;

  // `servedEntries` gives the entries of the open server lists, to name a server served already.
  TTestServerWatch(std::function<QStringList()> servedEntries, QObject* parent);

  // Watches the test server numbered `number`, started as process `pid`.
  void Watch(qint64 pid, int number);
  // Test servers still watched.
  int Watching() const { return FWatching; }

 signals:
  // The test server ended at once; `text` says so for the person.
  void EndedAtOnce(int number, const QString& text);
  // The test server still runs after the watch.
  void CameUp(int number);

 private:
  std::function<QStringList()> FServedEntries;
  int FWatching = 0;
};
