// The binding: no-link recognition, hand-over to the GUI thread, coalescing, late deliveries, and
// requests against a real name server and test server.
#include <QTest>

#include <thread>

#include "Bex.h"
#include "BexSystem.h"

namespace {

struct Seen {
  int calls = 0;
  QByteArray bytes;
  int size = -1;
  bool noLink = false;
  bool onGuiThread = true;
};

TDataHandler* recorder(Seen& seen) {
  return TDataHandler::Create([&seen](const char* data, const int* size, bool noLink) {
    ++seen.calls;
    seen.size = *size;
    seen.bytes = QByteArray(data, *size);
    seen.noLink = noLink;
    seen.onGuiThread = seen.onGuiThread && QThread::currentThread() == qApp->thread();
  });
}

// Delivers `bytes` the way the library does: from another thread, through the C entry.
void deliverFromThread(TDataHandler* handler, QByteArray bytes) {
  std::thread([handler, bytes]() mutable {
    std::intptr_t tag = reinterpret_cast<std::intptr_t>(handler);
    int size = bytes.size();
    ServiceDataCallback(&tag, bytes.data(), &size);
  }).join();
}

QByteArray marker(int size) {
  QByteArray bytes(size, '\0');
  memcpy(bytes.data(), "Bex data Request Error", 22);
  return bytes;
}

}  // namespace

class BexBindingTest : public QObject {
  Q_OBJECT
  BexSystem system;

 private slots:
  void initTestCase() {
    QVERIFY(system.startNameServer());
    QVERIFY(system.startTestServer(0));
  }

  void markerIsTheTextAndNuls() {
    QCOMPARE(sizeof(NoLinkMarker), size_t(37));
    QCOMPARE(QByteArray(NoLinkMarker, 37), marker(37));
  }

  void noLinkIsExactly37Bytes_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("noLink");
    QTest::newRow("marker") << marker(37) << true;
    QTest::newRow("36 bytes") << marker(36) << false;
    QTest::newRow("38 bytes") << marker(38) << false;
    QByteArray tail = marker(37);
    tail[30] = 'x';  // after the NUL: still the marker's text
    QTest::newRow("text, NUL, anything") << tail << true;
    QByteArray other = marker(37);
    other[0] = 'b';
    QTest::newRow("other text") << other << false;
    QTest::newRow("empty") << QByteArray() << false;
  }
  void noLinkIsExactly37Bytes() {
    QFETCH(QByteArray, bytes);
    QFETCH(bool, noLink);
    Seen seen;
    TDataHandler* handler = recorder(seen);
    deliverFromThread(handler, bytes);
    QTRY_COMPARE(seen.calls, 1);
    QCOMPARE(seen.noLink, noLink);
    QCOMPARE(seen.bytes, bytes);
    QCOMPARE(seen.size, bytes.size());
    QVERIFY(seen.onGuiThread);
    handler->Release();
  }

  void deliveriesAreCoalescedToTheLatest() {
    Seen seen;
    TDataHandler* handler = recorder(seen);
    for (int i = 0; i < 1000; ++i) deliverFromThread(handler, QByteArray::number(i));
    QTRY_COMPARE(seen.bytes, QByteArray("999"));
    QTest::qWait(0);
    QCOMPARE(seen.calls, 1);  // the GUI thread was busy here, so one call shows the latest
    handler->Release();
  }

  void aReleasedHandlerIsNotCalled() {
    Seen gone, witness;
    TDataHandler* goneHandler = recorder(gone);
    TDataHandler* witnessHandler = recorder(witness);
    deliverFromThread(goneHandler, "late");
    goneHandler->Release();
    deliverFromThread(goneHandler, "later");
    deliverFromThread(witnessHandler, "after");  // handed over after the other two
    QTRY_COMPARE(witness.calls, 1);
    QCOMPARE(gone.calls, 0);
    witnessHandler->Release();
  }

  void twoWindowsGetTheirOwnDeliveries() {
    Seen text, numbers;
    TDataHandler* textHandler = recorder(text);
    TDataHandler* numberHandler = recorder(numbers);
    QVERIFY(RequestService("TESTSERVER_0/CHAR", textHandler, TRequestKind::SingleRead) != 0);
    QVERIFY(RequestService("TESTSERVER_0/LONG", numberHandler, TRequestKind::SingleRead) != 0);
    QTRY_COMPARE(text.calls, 1);
    QTRY_COMPARE(numbers.calls, 1);
    QVERIFY2(text.bytes.startsWith("Testserver 0: tick"), text.bytes.constData());
    QCOMPARE(numbers.size, 16);
    QVERIFY(!text.noLink && !numbers.noLink);
    textHandler->Release();
    numberHandler->Release();
  }

  void subscriptionFollowsChangesUntilReleased() {
    Seen seen;
    TDataHandler* handler = recorder(seen);
    std::uint32_t id = RequestService("TESTSERVER_0/CHAR", handler, TRequestKind::ListSubscription);
    QVERIFY(id != 0 && id != NoServiceId);
    QTRY_VERIFY_WITH_TIMEOUT(seen.calls >= 2, 5000);  // the contents, then a change a second later
    BexReleaseAsync(id);
    QVERIFY(BexWaitForCalls(6000));
    QTest::qWait(0);
    int calls = seen.calls;
    // A single read of the same service is a barrier behind anything the server sent before.
    Seen barrier;
    TDataHandler* barrierHandler = recorder(barrier);
    RequestService("TESTSERVER_0/CHAR", barrierHandler, TRequestKind::SingleRead);
    QTRY_COMPARE(barrier.calls, 1);
    QTest::qWait(1200);  // a tick of the server passes; nothing may arrive for a released id
    QCOMPARE(seen.calls, calls);
    handler->Release();
    barrierHandler->Release();
  }

  void unreachableServiceDeliversTheMarker() {
    Seen seen;
    TDataHandler* handler = recorder(seen);
    QVERIFY(RequestService("NO_SUCH_SERVER/X", handler, TRequestKind::SingleRead) != 0);
    QTRY_COMPARE(seen.calls, 1);
    QVERIFY(seen.noLink);
    QCOMPARE(seen.size, 37);
    handler->Release();
  }

  void unusableArgumentsGiveZero() {
    Seen seen;
    TDataHandler* handler = recorder(seen);
    QCOMPARE(RequestService("", handler, TRequestKind::SingleRead), 0u);
    QCOMPARE(RequestService("TESTSERVER_0/CHAR", handler, static_cast<TRequestKind>(7)), 0u);
    handler->Release();
  }

  void commandsDoNotBlockTheCaller() {
    // A command to a service that nobody serves waits in the library; the caller goes on at once.
    QElapsedTimer clock;
    clock.start();
    BexCommandAsync("NO_SUCH_SERVER/CMD", "x");
    BexCommandAsync("TESTSERVER_0/CMD_CHAR", QByteArray("hello\0", 6).toStdString());
    QVERIFY(clock.elapsed() < 100);
    QVERIFY(BexWaitForCalls(10000));
    Seen seen;
    TDataHandler* handler = recorder(seen);
    RequestService("TESTSERVER_0/LAST_CHAR", handler, TRequestKind::SingleRead);
    QTRY_COMPARE(seen.calls, 1);
    QCOMPARE(seen.bytes, QByteArray("hello\0", 6));
    handler->Release();
  }
};

QTEST_MAIN(BexBindingTest)
#include "BexBindingTest.moc"
