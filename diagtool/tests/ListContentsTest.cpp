// The list windows' reading of the name server's lists, apart from any window.
#include <QTest>

#include "ListContents.h"

// The free functions of ListContents are checked on plain values, without any window or server, so
// no application object is needed.
class ListContentsTest : public QObject {
  Q_OBJECT
 private slots:
  // The kinds are numbered 0 for servers, 1 for clients, 2 for services, 3 for nodes and -1 for
  // anything else. Kind 0 is expected for "MY_SERVER_LIST/SERVICE_LIST", so SERVER_LIST anywhere
  // in the name wins over the service part. The match is case-sensitive.
  void kindOf_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("kind");
    QTest::newRow("servers") << "BIS_BNS/SERVER_LIST" << 0;
    QTest::newRow("clients") << "TESTSERVER_0/CLIENT_LIST" << 1;
    QTest::newRow("services") << "TESTSERVER_0/SERVICE_LIST" << 2;
    QTest::newRow("nodes") << "BIS_BNS/NODE_LIST" << 3;
    QTest::newRow("other") << "BIS_BNS/SERVICE_INFO/RpcOut" << -1;
    QTest::newRow("server named SERVER_LIST") << "MY_SERVER_LIST/SERVICE_LIST" << 0;
    QTest::newRow("case matters") << "x/service_list" << -1;
  }
  void kindOf() {
    QFETCH(QString, name);
    QFETCH(int, kind);
    QCOMPARE(static_cast<int>(ListKindOf(name)), kind);
  }

  // The text ends at its first NUL, or at the end of the bytes if there is none. Entries are split
  // on '|', CR LF, CR or LF. A final separator adds nothing, but an empty entry between two
  // separators stays.
  void items_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QStringList>("items");
    // The length of 11 includes the terminating NUL after the ten visible characters.
    QTest::newRow("two entries ended by |")
        << QByteArray("A@n1|B@n2|", 11) << 0 << QStringList{"A@n1", "B@n2"};
    QTest::newRow("NUL ends the text") << QByteArray("A@n1|B@n2|\0C@n3|", 16) << 0 << QStringList{"A@n1", "B@n2"};
    QTest::newRow("no NUL at all") << QByteArray("A@n1|B") << 0 << QStringList{"A@n1", "B"};
    // CR LF counts as one break, so the four parts give four items, not five.
    QTest::newRow("CR LF, CR, LF") << QByteArray("a\r\nb\rc\nd") << -1 << QStringList{"a", "b", "c", "d"};
    QTest::newRow("final break adds nothing") << QByteArray("a\r\n") << 1 << QStringList{"a"};
    QTest::newRow("empty line kept") << QByteArray("a||b") << 1 << QStringList{"a", "", "b"};
    // A service list splits only on line breaks and keeps the '|' fields inside each entry.
    QTest::newRow("service list keeps |")
        << QByteArray("S/CHAR|C|\nS/CMD|L|CMD\n") << 2 << QStringList{"S/CHAR|C|", "S/CMD|L|CMD"};
    // The rows expect node names to be taken after the first '@', or whole when there is no '@'.
    // They are then sorted without regard to case, and only adjacent exact duplicates are dropped.
    // So zeta, Alpha, zeta gives Alpha, zeta, while N, n, N stays as it is because no two equal
    // neighbours remain.
    QTest::newRow("nodes: three entries on two nodes")
        << QByteArray("a@zeta|b@Alpha|c@zeta|") << 3 << QStringList{"Alpha", "zeta"};
    QTest::newRow("nodes: no @ taken whole, after first @ only")
        << QByteArray("plain|x@n@m|") << 3 << QStringList{"n@m", "plain"};
    QTest::newRow("nodes: duplicates differing in case stay")
        << QByteArray("a@N|b@n|c@N|") << 3 << QStringList{"N", "n", "N"};
    // Each byte that is not valid UTF-8 becomes U+FFFD, while the control byte 0x01 is kept.
    QTest::newRow("binary bytes") << QByteArray("\xff\xfe\x01|z", 5) << 0 << QStringList{"\ufffd\ufffd\u0001", "z"};
  }
  void items() {
    QFETCH(QByteArray, bytes);
    QFETCH(int, kind);
    QFETCH(QStringList, items);
    QCOMPARE(ListItemsOf(bytes.constData(), bytes.size(), static_cast<TListKind>(kind)), items);
  }

  // A node name of 150 characters is cut to its first 100.
  void nodeNamesAreCut() {
    QByteArray entry = "s@" + QByteArray(150, 'n');
    QCOMPARE(ListItemsOf(entry.constData(), entry.size(), NodeListKind), QStringList{QString(100, 'n')});
  }

  // Private entries are hidden only when hiding is on, the kind is a service list and the size is
  // below 32767. 32766 hides and 32767 does not. The name server's own SERVICE_LIST is exempt, but
  // its query answer, which has the same kind, is not.
  void hidesPrivate_data() {
    QTest::addColumn<bool>("hide");
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("size");
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("service");
    QTest::addColumn<bool>("hides");
    QTest::newRow("service list 100 bytes") << true << 2 << 100 << "T" << "T/SERVICE_LIST" << true;
    QTest::newRow("service list 40000 bytes") << true << 2 << 40000 << "T" << "T/SERVICE_LIST" << false;
    QTest::newRow("just below the limit") << true << 2 << 32766 << "T" << "T/SERVICE_LIST" << true;
    QTest::newRow("at the limit") << true << 2 << 32767 << "T" << "T/SERVICE_LIST" << false;
    QTest::newRow("not hiding") << false << 2 << 100 << "T" << "T/SERVICE_LIST" << false;
    QTest::newRow("server list") << true << 0 << 100 << "T" << "BIS_BNS/SERVER_LIST" << false;
    QTest::newRow("name server's own list") << true << 2 << 100 << "BIS_BNS" << "BIS_BNS/SERVICE_LIST" << false;
    QTest::newRow("query answer") << true << 2 << 100 << "BIS_BNS" << "BIS_BNS/SERVICE_INFO/RpcOut" << true;
  }
  void hidesPrivate() {
    QFETCH(bool, hide);
    QFETCH(int, kind);
    QFETCH(int, size);
    QFETCH(QString, server);
    QFETCH(QString, service);
    QFETCH(bool, hides);
    QCOMPARE(HidesPrivateItems(hide, static_cast<TListKind>(kind), size, server, service), hides);
  }

  // An item is removed when it contains any listed word with the same case. "PRIVATE" contains
  // "PRIV" and goes, while "priv" stays.
  void removesPrivate() {
    QStringList items{"T/A_PRIV|C|", "T/B|C|", "T/PRIVATE|C|", "T/priv|C|", "T/X_SECRET|L|"};
    RemovePrivateItems(items, {"PRIV", "SECRET"});
    QCOMPARE(items, (QStringList{"T/B|C|", "T/priv|C|"}));
  }

  // "b" and "B" compare equal without case and keep their input order, so the sort is stable.
  void sortsWithoutCase() {
    QStringList items{"b", "B", "a", "C"};
    SortItems(items);
    QCOMPARE(items, (QStringList{"a", "b", "B", "C"}));
  }

  // A server entry opens that server's service list under the name before '@', with a leading '+'
  // dropped. A leading '-', a missing '@' or an empty name gives Nothing. Service entries ending
  // in "|CMD" or "|RPC" choose a command window or a refusal, and any other entry chooses a data
  // window, with the whole entry as text.
  void choice_data() {
    QTest::addColumn<QString>("item");
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("choice");
    QTest::addColumn<QString>("text");
    QTest::newRow("server") << "TS_1@node" << 0 << int(TItemChoice::ServiceList) << "TS_1";
    QTest::newRow("server with +") << "+TS_1@node" << 0 << int(TItemChoice::ServiceList) << "TS_1";
    QTest::newRow("server with -") << "-TS_1@node" << 0 << int(TItemChoice::Nothing) << "";
    QTest::newRow("no @") << "TS_1" << 0 << int(TItemChoice::Nothing) << "";
    QTest::newRow("empty name") << "@node" << 0 << int(TItemChoice::Nothing) << "";
    QTest::newRow("command") << "T/CMD_LONG|L|CMD" << 2 << int(TItemChoice::CommandWindow) << "T/CMD_LONG|L|CMD";
    QTest::newRow("rpc") << "T/ECHO|C,C|RPC" << 2 << int(TItemChoice::RpcRefused) << "T/ECHO|C,C|RPC";
    QTest::newRow("data") << "T/LONG|L:4|" << 2 << int(TItemChoice::DataWindow) << "T/LONG|L:4|";
    QTest::newRow("client list") << "c@n" << 1 << int(TItemChoice::Nothing) << "";
    QTest::newRow("node list") << "n" << 3 << int(TItemChoice::Nothing) << "";
  }
  void choice() {
    QFETCH(QString, item);
    QFETCH(int, kind);
    QFETCH(int, choice);
    QFETCH(QString, text);
    TItemChoice c = ChoiceOf(item, static_cast<TListKind>(kind));
    QCOMPARE(int(c.kind), choice);
    // A Nothing choice carries no text worth comparing, so the text is checked only for the other
    // choices.
    if (choice != TItemChoice::Nothing) QCOMPARE(c.text, text);
  }
};

QTEST_APPLESS_MAIN(ListContentsTest)
#include "ListContentsTest.moc"
