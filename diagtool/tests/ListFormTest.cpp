// List windows inside a real main window, against a real name server and test servers.
#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QMdiArea>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include "U_list.h"
#include "WindowTest.h"

// Every test builds a fresh main window through WindowTest and checks list windows through their
// public accessors. serverList finds the server list window by its caption and gives null while
// that window is not open.
class ListFormTest : public WindowTest {
  Q_OBJECT
  TListForm* serverList() { return qobject_cast<TListForm*>(childCaptioned("BIS_BNS/SERVER_LIST")); }
  TListForm* open(const QString& service) { return openChild<TListForm>(service, ChildKind::List); }
  // Opens a list and waits for the answer to its own first read, so that scripted deliveries come
  // after it.
  TListForm* openSettled(const QString& service) {
    // The first answer to the window's own read fills status panel 0. Waiting for it, up to 5000
    // ms, keeps that answer from overwriting a delivery scripted by the test.
    TListForm* list = open(service);
    // On timeout the result is null, so the caller's QVERIFY(list) fails instead of dereferencing
    // it.
    if (!QTest::qWaitFor([list] { return !list->Panel(0).isEmpty(); }, 5000)) return nullptr;
    return list;
  }

 private slots:
  // The system starts with test servers 0 and 1, the two that the server list below expects
  // besides BIS_BNS.
  void initTestCase() { QVERIFY(startSystem({0, 1})); }
  // Dropping the main window after each test closes all its children, so no window carries over to
  // the next test.
  void cleanup() { form.reset(); }

  // A first start with no settings uses the geometry 192,107 870x640, hiding on, unsorted lists
  // and a period of 5000 ms. It also opens the server list by itself at 360x241.
  void firstStartOpensTheServerList() {
    newMainForm();
    QCOMPARE(form->geometry(), QRect(192, 107, 870, 640));
    QVERIFY(form->HidePrivate());
    QVERIFY(form->HideButton()->isChecked());
    QVERIFY(!form->Sorted());
    QCOMPARE(form->RefreshPeriod(), 5000);
    QTRY_VERIFY(serverList() != nullptr);
    TListForm* list = serverList();
    QCOMPARE(list->size(), QSize(360, 241));
    QCOMPARE(list->ListKind(), ServerListKind);
    // Only BIS_BNS has a fixed node. For the two test servers, the node part is taken from the
    // list's own items, so only their names are checked.
    QTRY_COMPARE(list->Items(), (QStringList{"BIS_BNS@testnode", "TESTSERVER_0@" + list->Items().value(1).section('@', 1),
                                            "TESTSERVER_1@" + list->Items().value(2).section('@', 1)}));
    QCOMPARE(list->Panel(2), QString("3 item(s)"));
    QVERIFY(list->Panel(0).endsWith(" byte(s)"));
    QCOMPARE(list->Panel(1), QString());
    QCOMPARE(form->ServerCount(), 3);
    SaveScreenshot(form.get(), "bexdiag_server_list");
  }

  // A service that never answers leaves the six placeholder lines, with the text in the last two.
  void beforeTheFirstDeliveryTheListAsksForPatience() {
    newMainForm();
    TListForm* list = open("NO_SUCH/CLIENT_LIST");
    QCOMPARE(list->Items(), (QStringList{"", "", "", "", "     Be patient!", "   PROCESSING!"}));
  }

  // The window title is always the service asked for. A node list reads BIS_BNS/SERVER_LIST
  // instead, which is why ServiceName differs for that row. Panel 0 counts every delivered byte,
  // the NUL included: 11 and 23 here.
  void deliveryTexts_data() {
    QTest::addColumn<QString>("service");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<QString>("serviceName");
    QTest::newRow("two entries ended by |")
        << "BIS_BNS/SERVER_LIST" << QByteArray("A@n1|B@n2|\0", 11) << QStringList{"A@n1", "B@n2"}
        << "BIS_BNS/SERVER_LIST";
    QTest::newRow("nodes: three entries on two nodes")
        << "BIS_BNS/NODE_LIST" << QByteArray("A@zeta|B@alpha|C@zeta|\0", 23) << QStringList{"alpha", "zeta"}
        << "BIS_BNS/SERVER_LIST";
    QTest::newRow("server named SERVER_LIST") << "MY_SERVER_LIST/SERVICE_LIST" << QByteArray("x@n|y@n")
                                              << QStringList{"x@n", "y@n"} << "MY_SERVER_LIST/SERVICE_LIST";
    QTest::newRow("client list") << "T/CLIENT_LIST" << QByteArray("c_1@n|c_2@n") << QStringList{"c_1@n", "c_2@n"}
                                 << "T/CLIENT_LIST";
    // With no NUL, the whole array is read, and the byte 0xff shows as U+FFFD.
    QTest::newRow("no NUL, binary") << "T/CLIENT_LIST" << QByteArray("\x01\x02|\xff") << QStringList{"\x01\x02", "\ufffd"}
                                    << "T/CLIENT_LIST";
  }
  void deliveryTexts() {
    QFETCH(QString, service);
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, items);
    QFETCH(QString, serviceName);
    newMainForm();
    TListForm* list = openSettled(service);
    QVERIFY(list);
    QCOMPARE(list->windowTitle(), service);
    QCOMPARE(list->ServiceName(), serviceName);
    deliver(list, bytes);
    QCOMPARE(list->Items(), items);
    QCOMPARE(list->Panel(2), QString::number(items.size()) + " item(s)");
    QVERIFY(list->Panel(0).endsWith(", " + QString::number(bytes.size()) + " byte(s)"));
  }

  // Nobody serves T/CLIENT_LIST, so the first read already ends in " Error". The no-link marker
  // empties the list and shows Error, and the red mark appears only once the main window's idle
  // handler runs. A good delivery clears it again, and an empty delivery shows "Zero data length".
  void noLinkAndEmptyDeliveries() {
    newMainForm();
    TListForm* list = openSettled("T/CLIENT_LIST");
    QVERIFY(list);
    QVERIFY(list->Panel(0).endsWith(" Error"));  // nobody serves it
    deliver(list, "a|b");
    QTRY_VERIFY(!list->RedMarkShown());
    deliver(list, QByteArray(NoLinkMarker, 37), true);
    QVERIFY(list->Items().isEmpty());
    QVERIFY(list->Panel(0).endsWith(" Error"));
    QTRY_VERIFY(list->RedMarkShown());  // the main window's idle handler
    deliver(list, "a|b");
    QCOMPARE(list->Items().size(), 2);
    QTRY_VERIFY(!list->RedMarkShown());
    deliver(list, QByteArray());
    QVERIFY(list->Items().isEmpty());
    QCOMPARE(list->Panel(0), QString("Zero data length"));
  }

  // The 4 MiB of bytes come from a fixed seed, so every run gets the same bytes. Setting the low
  // bit keeps every byte non-zero, so the whole buffer is parsed. The item count in panel 2 must
  // match the rows actually shown.
  void anyBytesAreShown() {
    newMainForm();
    TListForm* list = openSettled("T/CLIENT_LIST");
    QVERIFY(list);
    QByteArray bytes(4 << 20, '\0');
    quint32 x = 12345;
    for (char& c : bytes) {
      x = x * 1103515245 + 12345;
      c = static_cast<char>((x >> 16) | 1);  // no NUL anywhere
    }
    deliver(list, bytes);
    QVERIFY(list->List()->count() > 0);
    QCOMPARE(list->Panel(2), QString::number(list->List()->count()) + " item(s)");
  }

  // With "_PRIV" as private info, the two entries containing it are removed when the delivery is
  // small. 100 bytes leaves only T/B. At 40000 bytes, which is above the 32767 limit, all 3 stay.
  void hidePrivateDependsOnTheSize_data() {
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("items");
    QTest::newRow("100 bytes") << 100 << 1;
    QTest::newRow("40000 bytes") << 40000 << 3;
  }
  void hidePrivateDependsOnTheSize() {
    QFETCH(int, size);
    QFETCH(int, items);
    newMainForm("[Server Private Info]\r\n_PRIV=\r\n");
    QCOMPARE(form->PrivateInfo(), QStringList{"_PRIV"});
    form->SetServerName("T");
    TListForm* list = openSettled("T/SERVICE_LIST");
    QVERIFY(list);
    QByteArray bytes("T/A_PRIV|C|\nT/B|C|\nT/C_PRIV|L|CMD\n");
    bytes.append('\0');
    // The text with its NUL takes 35 bytes, so 100 adds 65 NULs. They lie after the first NUL,
    // which ends the text, so they change only the size. A size below 35 would make the count
    // negative.
    bytes.append(QByteArray(size - bytes.size(), '\0'));
    deliver(list, bytes);
    QCOMPARE(list->Items().size(), items);
  }

  // One left click on a server entry opens its service list and makes that server current. Entries
  // with '-' or without '@' open nothing and leave BIS_BNS current.
  void serverListClicks_data() {
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("opened");
    QTest::newRow("plain") << "TESTSERVER_1@n" << "TESTSERVER_1/SERVICE_LIST";
    QTest::newRow("+") << "+TESTSERVER_1@n" << "TESTSERVER_1/SERVICE_LIST";
    QTest::newRow("-") << "-TESTSERVER_1@n" << "";
    QTest::newRow("no @") << "TESTSERVER_1" << "";
  }
  void serverListClicks() {
    QFETCH(QString, entry);
    QFETCH(QString, opened);
    newMainForm();
    QTRY_VERIFY(serverList() != nullptr);
    TListForm* list = serverList();
    QTRY_COMPARE(list->Items().size(), 3);
    // The delivery replaces the list with just this entry, so it sits in row 0.
    deliver(list, entry.toUtf8());
    QListWidget* box = list->List();
    QRect rect = box->visualItemRect(box->item(0));
    QTest::mouseClick(box->viewport(), Qt::LeftButton, {}, rect.center());
    if (opened.isEmpty()) {
      QCOMPARE(captions(), QStringList{"BIS_BNS/SERVER_LIST"});
      QCOMPARE(form->ServerName(), QString("BIS_BNS"));
      return;
    }
    QCOMPARE(captions(), (QStringList{"BIS_BNS/SERVER_LIST", opened}));
    QCOMPARE(form->ServerName(), QString("TESTSERVER_1"));
    QCOMPARE(form->StatusPanel(1), QString("TESTSERVER_1"));
    // The window just opened is the last child.
    auto* services = qobject_cast<TListForm*>(form->Children().last());
    QTRY_VERIFY(services->Items().contains("TESTSERVER_1/CMD_LONG|L|CMD"));
    QVERIFY(services->Items().contains("TESTSERVER_1/ECHO|C,C|RPC"));
    SaveScreenshot(form.get(), "bexdiag_service_list");
  }

  // Arrow keys only move the current row and open nothing. Return opens the entry, and two Downs
  // from row 0 reach TESTSERVER_1.
  void keyboardMovesOpenNothingEnterOpens() {
    newMainForm();
    QTRY_VERIFY(serverList() != nullptr);
    TListForm* list = serverList();
    QTRY_COMPARE(list->Items().size(), 3);
    list->List()->setFocus();
    list->List()->setCurrentRow(0);
    QTest::keyPress(list->List(), Qt::Key_Down);
    QTest::keyPress(list->List(), Qt::Key_Down);
    QCOMPARE(form->Children().size(), 1);
    QTest::keyClick(list->List(), Qt::Key_Return);
    QTRY_COMPARE(captions(), (QStringList{"BIS_BNS/SERVER_LIST", "TESTSERVER_1/SERVICE_LIST"}));
  }

  // The handler is installed before the click because the message box is modal. It records the
  // box's text and closes the box so that the test goes on.
  void rpcEntryShowsTheErrorBox() {
    newMainForm();
    form->SetServerName("TESTSERVER_0");
    TListForm* list = open("TESTSERVER_0/SERVICE_LIST");
    QTRY_VERIFY(list->Items().contains("TESTSERVER_0/ECHO|C,C|RPC"));
    int row = list->Items().indexOf("TESTSERVER_0/ECHO|C,C|RPC");
    QString text;
    bool shown = false;
    AnswerModal(
        [&text](QWidget* dialog) {
          auto* box = qobject_cast<QMessageBox*>(dialog);
          if (box) text = box->text();
          dialog->close();
        },
        &shown);
    QListWidget* box = list->List();
    // The row is scrolled into view first, because its visual rectangle is only usable for a click
    // while it is shown.
    box->scrollToItem(box->item(row));
    QTest::mouseClick(box->viewport(), Qt::LeftButton, {}, box->visualItemRect(box->item(row)).center());
    QTRY_VERIFY(shown);
    QCOMPARE(text, QString("This service could not be called directly!"));
  }

  // Asking for the server list again makes no third window. It activates the open one and reads
  // again, so "stale@n|" is replaced by the three real entries.
  void reopeningBringsTheWindowBackAndReadsTheServerList() {
    newMainForm();
    QTRY_VERIFY(serverList() != nullptr);
    TListForm* list = serverList();
    QTRY_COMPARE(list->Items().size(), 3);
    TListForm* clients = open("TESTSERVER_0/CLIENT_LIST");
    QVERIFY(clients != list);
    deliver(list, "stale@n|");
    form->NewServerListExecute();
    QCOMPARE(form->Children().size(), 2);
    QCOMPARE(form->MdiArea()->activeSubWindow(), list);
    QTRY_COMPARE(list->Items().size(), 3);  // read again
  }

  // Periodic mode starts a timer of 5000 ms. A change to 1000 ms is shown but does not read at
  // once: the marker survives 300 ms and is replaced within 3000 ms.
  void periodicReadsOnePeriodLater() {
    newMainForm();
    TListForm* list = open("TESTSERVER_0/CLIENT_LIST");
    QTRY_VERIFY(list->Panel(0).endsWith("byte(s)"));
    list->SetAccessMode(TAccessMode::Periodic);
    QCOMPARE(list->Panel(1), QString("Periodic, 5000 msec"));
    QVERIFY(list->Timer()->isActive());
    QCOMPARE(list->Timer()->interval(), 5000);
    list->ChangeRefreshPeriod(1000);
    QCOMPARE(list->Panel(1), QString("Periodic, changed to 1000"));
    deliver(list, "marker@n");
    QTest::qWait(300);
    QCOMPARE(list->Items(), QStringList{"marker@n"});  // no read at once
    QTRY_VERIFY_WITH_TIMEOUT(list->Items() != QStringList{"marker@n"}, 3000);
  }

  // A subscribed list gets a service id. When the serving process stops, the list empties, shows
  // Error and the red mark within 10 s. A restart brings the entries back and clears the mark.
  void subscriptionShowsTheOutageAndRecovers() {
    newMainForm();
    form->SetServerName("TESTSERVER_1");
    TListForm* list = open("TESTSERVER_1/SERVICE_LIST");
    list->SetAccessMode(TAccessMode::Subscribed);
    QCOMPARE(list->Panel(1), QString("Subscribed"));
    QVERIFY(list->ServiceId() != NoServiceId);
    QTRY_VERIFY(list->Items().contains("TESTSERVER_1/LONG|L:4|"));
    system.killTestServer(1);
    QTRY_VERIFY_WITH_TIMEOUT(list->Panel(0).endsWith(" Error"), 10000);
    QVERIFY(list->Items().isEmpty());
    QTRY_VERIFY(list->RedMarkShown());
    SaveScreenshot(form.get(), "bexdiag_outage");
    QVERIFY(system.startTestServer(1));
    QTRY_VERIFY_WITH_TIMEOUT(list->Items().contains("TESTSERVER_1/LONG|L:4|"), 10000);
    QTRY_VERIFY(!list->RedMarkShown());
  }

  // A query window is kept open and subscribed. Closing it only minimises it, and it keeps its
  // child slot and its subscription id.
  void queryWindowOnlyMinimises() {
    newMainForm();
    auto* query = openChild<TListForm>("BIS_BNS/SERVICE_INFO/RpcOut", ChildKind::Query);
    QVERIFY(query->KeepOpen());
    QCOMPARE(query->ListKind(), ServiceListKind);
    QCOMPARE(query->Panel(1), QString("Subscribed"));
    std::uint32_t id = query->ServiceId();
    QVERIFY(id != NoServiceId);
    query->close();
    QVERIFY(form->Children().contains(query));
    QVERIFY(query->isMinimized());
    QCOMPARE(query->ServiceId(), id);
  }

  // Closing a subscribed list removes the window from the children.
  void closingReleasesTheSubscription() {
    newMainForm();
    TListForm* list = open("TESTSERVER_0/CLIENT_LIST");
    list->SetAccessMode(TAccessMode::Subscribed);
    QVERIFY(list->ServiceId() != NoServiceId);
    list->close();
    QTRY_VERIFY(!form->Children().contains(list));
    QVERIFY(BexWaitForCalls(6000));
  }

  // Once sorted, delivered entries are ordered without regard to case, so A@n comes before b@n.
  void sortedListsKeepOrderWithoutCase() {
    newMainForm();
    TListForm* list = openSettled("T/CLIENT_LIST");
    QVERIFY(list);
    list->SetSorted(true);
    deliver(list, "b@n|A@n|c@n|");
    QCOMPARE(list->Items(), (QStringList{"A@n", "b@n", "c@n"}));
  }
};

QTEST_MAIN(ListFormTest)
#include "ListFormTest.moc"
