// Data windows inside a real main window, against a real name server and test server.
#include <QApplication>
#include <QDeadlineTimer>
#include <QPointer>
#include <QSet>
#include <QClipboard>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QMdiArea>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <cmath>
#include <cstring>

#include "IniFile.h"
#include "U_Data.h"
#include "U_list.h"
#include "WindowTest.h"

namespace {

// The first number after " : " on a line, as the window wrote it.
qint64 valueOf(const QString& line) { return line.section(" : ", 1).toLongLong(); }

}  // namespace

// Opens data windows from entries or service lists and checks their lines, status panels, access
// modes and settings. deliver() scripts deliveries straight into a window, to test the rules
// without the server.
class DataFormTest : public WindowTest {
  Q_OBJECT
  TDataForm* openData(const QString& entry) { return openChild<TDataForm>(entry, ChildKind::Data); }
  // Opens the data window of `service` as a person does: from its server's service list.
  TDataForm* openFromServiceList(const QString& service) {
    // The service list window is opened from its entry, and its rows arrive from the server, so
    // the loop polls them for up to 10 s.
    auto* list = openChild<TListForm>("TESTSERVER_0/SERVICE_LIST", ChildKind::List);
    if (!list) return nullptr;
    QListWidgetItem* item = nullptr;
    QDeadlineTimer deadline(10000);
    while (!item && !deadline.hasExpired()) {
      for (int row = 0; row < list->List()->count(); ++row) {
        // A row matches only when the service name is followed by '|', so a name that is a prefix
        // of another does not match.
        if (list->List()->item(row)->text().startsWith(service + "|")) item = list->List()->item(row);
      }
      if (!item) QTest::qWait(10);
    }
    if (!item) return nullptr;
    list->List()->setCurrentItem(item);
    // ListBoxClick opens a data window for the selected row, which is found afterwards by its
    // caption.
    list->ListBoxClick();
    return qobject_cast<TDataForm*>(childCaptioned("Data for " + service));
  }
  // Empties the window with a scripted empty delivery, so that lines shown later came with a new one.
  static void emptyIt(TDataForm* window) {
    // An empty delivery clears the lines, so a later check on lines cannot be met by an old
    // delivery.
    deliver(window, {});
    QVERIFY(window->Lines().isEmpty());
  }

 private slots:
  // Starts test server 0 for all tests; each test then makes its own main window.
  void initTestCase() { QVERIFY(startSystem({0})); }
  void cleanup() { QVERIFY(dropMainForm()); }

  // Each format from the service list shows what the test server holds (values of one tick K).
  void sevenFormatsShowTheServersContents_data() {
    QTest::addColumn<QString>("service");
    QTest::addColumn<int>("format");
    QTest::addColumn<int>("lineCount");
    QTest::newRow("Char") << "TESTSERVER_0/CHAR" << 1 << 1;
    // The line counts follow the element sizes: Long's 4 lines are its 16 bytes in 4-byte
    // elements, and Bin's 2 lines hold 17 to 32 bytes at 16 per line.
    QTest::newRow("Long") << "TESTSERVER_0/LONG" << 2 << 4;
    QTest::newRow("Short") << "TESTSERVER_0/SHORT" << 3 << 4;
    QTest::newRow("Float") << "TESTSERVER_0/FLOAT" << 4 << 4;
    QTest::newRow("Dbl") << "TESTSERVER_0/DOUBLE" << 5 << 2;
    QTest::newRow("Xtra") << "TESTSERVER_0/XTRA" << 6 << 2;
    QTest::newRow("Bin") << "TESTSERVER_0/BIN" << 7 << 2;
  }
  void sevenFormatsShowTheServersContents() {
    QFETCH(QString, service);
    QFETCH(int, format);
    QFETCH(int, lineCount);
    newIdleMainForm();
    // Opening from the list makes the window take the format letter from the list entry's format
    // text.
    TDataForm* window = openFromServiceList(service);
    QVERIFY(window);
    QCOMPARE(window->windowTitle(), "Data for " + service);
    QCOMPARE(window->ServiceEdit()->text(), service);
    QCOMPARE(window->Format(), format);
    QCOMPARE(window->PressedFormat(), format);
    QTRY_COMPARE(window->Lines().size(), lineCount);
    // Panel 0 ends with the delivery's byte count.
    QVERIFY(window->Panel(0).endsWith(" byte(s)"));

    const QStringList lines = window->Lines();
    switch (format) {
      case 1:
        QVERIFY2(QRegularExpression("^Testserver 0: tick \\d+ at \\d\\d:\\d\\d:\\d\\d$").match(lines[0]).hasMatch(),
                 qPrintable(lines[0]));
        // The Char service delivers one byte more than its line shows, so the count is the line
        // length plus one.
        QCOMPARE(window->Panel(0).section(", ", 1), QString("%1 byte(s)").arg(lines[0].size() + 1));
        break;
      case 2: {
        // K is read from the first line; the second and third lines must be -K and 1000K as 32-bit
        // hex, and the fourth must be zero.
        qint64 k = valueOf(lines[0]);
        QCOMPARE(lines, (QStringList{QString::asprintf("%08X : %lld", unsigned(k), k),
                                     QString::asprintf("%08X : %lld", unsigned(-k), -k),
                                     QString::asprintf("%08X : %lld", unsigned(1000 * k), 1000 * k),
                                     "00000000 : 0"}));
        break;
      }
      case 3: {
        qint64 k = valueOf(lines[0]);
        // 3K is cut to 16 bits in both columns; for example, K = 30000 gives 90000 & 0xFFFF =
        // 24464, shown as 5F90.
        QCOMPARE(lines, (QStringList{QString::asprintf("%04X : %lld", unsigned(k), k),
                                     QString::asprintf("%04X : %lld", unsigned(3 * k) & 0xFFFF, (3 * k) & 0xFFFF),
                                     "FFFF : 65535", "0000 : 0"}));
        break;
      }
      case 4: {
        float half = lines[0].section(" : ", 1).toFloat();
        float k = half * 2;
        quint32 bits;
        std::memcpy(&bits, &half, 4);
        QCOMPARE(lines[0].section(" : ", 0, 0), QString::asprintf("%08X", bits));
        float sine = static_cast<float>(std::sin(static_cast<double>(k) / 10.0));
        std::memcpy(&bits, &sine, 4);
        QCOMPARE(lines[1].section(" : ", 0, 0), QString::asprintf("%08X", bits));
        QCOMPARE(lines[2], QString("BFA00000 : -1.25"));
        QCOMPARE(lines[3], QString("00000000 : 0"));
        break;
      }
      case 5:
        // Only the shape of the first double line is checked, since its value changes with the
        // tick.
        QVERIFY2(QRegularExpression("^[0-9A-F]{16} : [0-9.]+$").match(lines[0]).hasMatch(), qPrintable(lines[0]));
        QCOMPARE(lines[1], QString("3FF0000000000000 : 1"));
        break;
      case 6: {
        qint64 k = valueOf(lines[1]) * -1;
        QCOMPARE(lines, (QStringList{QString::asprintf("%016llX : %lld", 10000000000LL * k, 10000000000LL * k),
                                     QString::asprintf("%016llX : %lld", -k, -k)}));
        break;
      }
      case 7: {
        // Each Bin line is 16 hex bytes, '| ', 16 characters and ' |'. The second byte of the
        // first line is the first plus 8, wrapped at 256.
        QVERIFY2(QRegularExpression("^([0-9A-F]{2} ){16}\\| .{16} \\|$").match(lines[0]).hasMatch(), qPrintable(lines[0]));
        QCOMPARE(lines[1].size(), lines[0].size());
        bool ok = false;
        int k = lines[0].left(2).toInt(&ok, 16);
        QVERIFY(ok);
        QCOMPARE(lines[0].mid(3, 2).toInt(nullptr, 16), (k + 8) & 0xFF);
        break;
      }
    }
    // The Dbl and Bin windows are resized to 200 pixels high before their pictures are saved.
    if (format == 5 || format == 7) {
      window->resize(window->width(), 200);
      QTest::qWait(50);
      SaveScreenshot(window, format == 5 ? "bexdiag_data_dbl" : "bexdiag_data_bin");
    }
  }

  void pressingFloatOnALongWindowReadsAgain() {
    newIdleMainForm();
    // Another window waits until the server's tick is above 0, so that -K is a NaN pattern below.
    TDataForm* probe = openData("TESTSERVER_0/LONG|L:4|");
    QTRY_VERIFY_WITH_TIMEOUT((probe->RequestData(), probe->Lines().value(0, "00000000 : 0") != "00000000 : 0"), 5000);
    probe->close();
    TDataForm* window = openData("TESTSERVER_0/LONG|L:4|");
    QTRY_COMPARE(window->Lines().size(), 4);
    QCOMPARE(window->Lines()[3], QString("00000000 : 0"));
    // The window is emptied first, so the four lines checked next come from the read that the
    // Float button starts.
    emptyIt(window);
    QTest::mouseClick(window->FormatButton(4), Qt::LeftButton);
    QCOMPARE(window->Format(), 4);
    QTRY_COMPARE(window->Lines().size(), 4);
    const QStringList lines = window->Lines();
    QCOMPARE(lines[3], QString("00000000 : 0"));
    QVERIFY2(lines[1].endsWith(" : NAN"), qPrintable(lines.join(";")));  // -K as a float pattern is a NaN
    QVERIFY2(lines[0].contains("E-"), qPrintable(lines[0]));     // small K as a float is a denormal
  }

  // Every way of reading once brings a new delivery.
  void waysOfReadingOnce_data() {
    QTest::addColumn<QString>("way");
    // One row per way; each way must bring a delivery after the window has been emptied.
    for (const char* way : {"refresh button", "Ctrl+R", "Enter in the service edit", "right click", "format button",
                            "Refresh action", "tick"})
      QTest::newRow(way) << QString(way);
  }
  void waysOfReadingOnce() {
    QFETCH(QString, way);
    newIdleMainForm();
    TDataForm* window = openData("TESTSERVER_0/SHORT|S:4|");
    QTRY_COMPARE(window->Lines().size(), 4);
    emptyIt(window);
    if (way == "refresh button") QTest::mouseClick(window->RefreshButton(), Qt::LeftButton);
    if (way == "Ctrl+R") QTest::keyClick(window->MemoView(), Qt::Key_R, Qt::ControlModifier);
    if (way == "Enter in the service edit") QTest::keyClick(window->ServiceEdit(), Qt::Key_Return);
    if (way == "right click") QTest::mouseClick(window->MemoView()->viewport(), Qt::RightButton);
    if (way == "format button") QTest::mouseClick(window->FormatButton(3), Qt::LeftButton);
    if (way == "Refresh action") {
      QTRY_COMPARE(form->ActiveData(), window);
      form->Action("Refresh")->trigger();
    }
    if (way == "tick") {
      // A 100 ms period is set before switching to periodic access, so the first tick comes well
      // within the wait instead of after the default 5000 ms.
      window->ChangeRefreshPeriod(100);
      window->SetAccessMode(TAccessMode::Periodic);
      QCOMPARE(window->Panel(1), QString("Periodic, 100 msec"));
    }
    QTRY_COMPARE(window->Lines().size(), 4);
    QCOMPARE(window->Lines()[2], QString("FFFF : 65535"));
  }

  void subscribedAccessFollowsTheChangingService() {
    newIdleMainForm();
    TDataForm* window = openData("TESTSERVER_0/CHAR|C|");
    QTRY_COMPARE(window->Lines().size(), 1);
    QTRY_COMPARE(form->ActiveData(), window);
    // Subscribe acts on the active data window, which is why activation is awaited first.
    form->Action("Subscribe")->trigger();
    QCOMPARE(window->AccessMode(), TAccessMode::Subscribed);
    QCOMPARE(window->Panel(1), QString("Subscribed"));
    QVERIFY(window->ServiceId() != NoServiceId);
    QSet<QString> seen;
    // The comma expression records each first line seen; three different lines mean at least two
    // changes arrived.
    QTRY_VERIFY_WITH_TIMEOUT((seen.insert(window->Lines().value(0)), seen.size() >= 3), 8000);
    // Disconnect drops the subscription, clears the service id and empties panel 1.
    form->Action("Disconnect")->trigger();
    QCOMPARE(window->ServiceId(), NoServiceId);
    QCOMPARE(window->Panel(1), QString());
  }

  void periodicAccessWaitsOnePeriodAndShowsIt() {
    newIdleMainForm();
    TDataForm* window = openData("TESTSERVER_0/LONG|L|");
    QTRY_COMPARE(window->Lines().size(), 4);
    emptyIt(window);
    // Periodic access starts the timer at the default 5000 ms period without reading at once.
    window->SetAccessMode(TAccessMode::Periodic);
    QCOMPARE(window->Panel(1), QString("Periodic, 5000 msec"));
    QVERIFY(window->Timer()->isActive());
    QCOMPARE(window->Timer()->interval(), 5000);
    QTest::qWait(300);
    QVERIFY(window->Lines().isEmpty());  // no read at once; the first comes with the first tick
    // A new period restarts the timer, so a read comes within the 3 s wait.
    window->ChangeRefreshPeriod(1000);
    QCOMPARE(window->Panel(1), QString("Periodic, changed to 1000"));
    QTRY_VERIFY_WITH_TIMEOUT(!window->Lines().isEmpty(), 3000);
    window->SetAccessMode(TAccessMode::SingleRead);
    QVERIFY(!window->Timer()->isActive());
    window->ChangeRefreshPeriod(100);  // in single-read access a new period starts no timer
    QVERIFY(!window->Timer()->isActive());
  }

  void deliveryRules() {
    newIdleMainForm();
    TDataForm* window = openData("NO_SUCH_SERVER/LONG|L|");
    // With no server, the delivery carries the no-link flag; panel 0 ends with " Error" and no
    // lines are shown.
    QTRY_VERIFY_WITH_TIMEOUT(window->Panel(0).endsWith(" Error"), 5000);  // the library's no-link marker
    QVERIFY(window->Lines().isEmpty());
    // AppIdle updates the red mark from the last delivery: it is shown after a no-link delivery
    // and cleared after data.
    form->AppIdle();  // what the main window does whenever the application becomes idle
    QVERIFY(window->RedMarkShown());

    // Six bytes hold one whole 4-byte Long; the 2 left over are not shown but are counted in panel
    // 0.
    deliver(window, QByteArray("\x01\x00\x00\x00\x02\x00", 6));
    QCOMPARE(window->Lines(), QStringList{"00000001 : 1"});
    QCOMPARE(window->Panel(0).section(", ", 1), QString("6 byte(s)"));
    form->AppIdle();
    QVERIFY(!window->RedMarkShown());

    // An empty delivery clears the lines and sets panel 1 to "Zero data length".
    deliver(window, {});
    QVERIFY(window->Lines().isEmpty());
    QCOMPARE(window->Panel(1), QString("Zero data length"));
    QCOMPARE(window->Panel(0).section(", ", 1), QString("0 byte(s)"));

    // The flag alone makes this a no-link delivery; 37 NULs are not the library's marker text.
    deliver(window, QByteArray(37, '\0'), true);
    QVERIFY(window->Panel(0).endsWith(" Error"));
  }

  void unknownFormatLetterShowsNothing() {
    newIdleMainForm();
    // An unknown letter still reads the service and counts its bytes, but shows no lines for any
    // delivery.
    TDataForm* window = openData("TESTSERVER_0/LONG|Q:4|");
    QCOMPARE(window->Format(), 0);
    QCOMPARE(window->PressedFormat(), 0);
    QTRY_VERIFY(window->Panel(0).endsWith(" byte(s)"));
    QVERIFY(window->Lines().isEmpty());
    deliver(window, QByteArray(16, 'x'));
    QVERIFY(window->Lines().isEmpty());
    // Pressing Bin reads again, and the Long service's 16 bytes make one 16-byte dump line.
    QTest::mouseClick(window->FormatButton(7), Qt::LeftButton);
    QTRY_COMPARE(window->Lines().size(), 1);
  }

  void binDumpWidensTheWindow() {
    newIdleMainForm();
    TDataForm* window = openData("TESTSERVER_0/BIN|B:32|");
    // The window starts narrower than a dump line, so the first delivery must widen it.
    window->resize(200, 140);
    // 20 bytes make two dump lines: 16 bytes, then Q to T with 12 empty columns, which is 12 * 3 +
    // 1 = 37 spaces after the four hex bytes.
    deliver(window, QByteArray("ABCDEFGHIJKLMNOPQRST"));
    const QStringList lines = window->Lines();
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines[1], QString("51 52 53 54") + QString(37, ' ') + "| QRST" + QString(13, ' ') + "|");
    // The width becomes the pixel width of the first line plus 30.
    QCOMPARE(window->width(), QFontMetrics(window->font()).horizontalAdvance(lines[0]) + 30);
    int wide = window->width();
    deliver(window, QByteArray("AB"));
    QCOMPARE(window->width(), wide);  // never narrowed
  }

  void hugeAndOddDeliveriesAreShown() {
    newIdleMainForm();
    TDataForm* window = openData("TESTSERVER_0/BIN|B|");
    // 16 MiB is 2^24 bytes; the expected row counts are that divided by 16 for Bin, 4 for Long and
    // 8 for Dbl, and a single row for Char.
    QByteArray huge(16 * 1024 * 1024, '\x5A');
    for (int format : {7, 2, 5, 1}) {
      QTest::mouseClick(window->FormatButton(format), Qt::LeftButton);
      deliver(window, huge);
      int rows = window->MemoView()->model()->rowCount();
      QCOMPARE(rows, format == 7 ? 1 << 20 : format == 2 ? 1 << 22 : format == 5 ? 1 << 21 : 1);
      // Scrolling to the end makes the view ask for the last rows, which are formatted only when
      // asked for.
      window->MemoView()->scrollToBottom();
      QCoreApplication::processEvents();
    }
    QTest::mouseClick(window->FormatButton(4), Qt::LeftButton);
    // Nine bytes, lowest byte first, make two floats and leave one byte too few for a third; the
    // first is a NaN pattern and the second is negative infinity.
    deliver(window, QByteArray("\x00\x00\xC0\x7F\x00\x00\x80\xFF\x01", 9));
    QCOMPARE(window->Lines(), (QStringList{"7FC00000 : NAN", "FF800000 : -INF"}));
  }

  void keysCloseAndRefresh() {
    newIdleMainForm();
    TDataForm* window = openData("TESTSERVER_0/LONG|L|");
    QPointer<TDataForm> guard(window);
    // Escape in the service edit closes and deletes the window, and the main window's active data
    // slot is then empty.
    QTest::keyClick(window->ServiceEdit(), Qt::Key_Escape);
    QTRY_VERIFY(guard.isNull());
    QVERIFY(!form->ActiveData());
  }

  void typingAServiceNameReadsIt() {
    newIdleMainForm();
    TDataForm* window = openData("TESTSERVER_0/LONG|L|");
    QTRY_COMPARE(window->Lines().size(), 4);
    // Editing the name renames the window and reads the new service at once; LAST_LONG may be
    // empty, hence the alternative in the check.
    window->ServiceEdit()->setText("TESTSERVER_0/LAST_LONG");
    QCOMPARE(window->windowTitle(), QString("Data for TESTSERVER_0/LAST_LONG"));
    QCOMPARE(window->ServiceName(), QString("TESTSERVER_0/LAST_LONG"));
    QTRY_VERIFY(window->Lines().size() != 4 || window->Panel(1) == "Zero data length");
  }

  // The active slots follow activation: at most one of the data and list windows is active.
  void activationMovesBetweenDataAndListWindows() {
    newIdleMainForm();
    auto* list = qobject_cast<TListForm*>(childCaptioned("BIS_BNS/SERVER_LIST"));
    QVERIFY(list);
    TDataForm* data = openData("TESTSERVER_0/SHORT|S|");
    QTRY_COMPARE(form->ActiveData(), data);
    QVERIFY(!form->ActiveList());
    // Activating the list window empties the data slot, and activating the data window empties the
    // list slot.
    form->MdiArea()->setActiveSubWindow(list);
    QTRY_COMPARE(form->ActiveList(), list);
    QVERIFY(!form->ActiveData());
    form->MdiArea()->setActiveSubWindow(data);
    QTRY_COMPARE(form->ActiveData(), data);
    QVERIFY(!form->ActiveList());
  }

  void copyAndTakeAsDefault() {
    newIdleMainForm();
    TDataForm* window = openData("TESTSERVER_0/SHORT|S|");
    QTRY_COMPARE(form->ActiveData(), window);
    // Two Shorts, 1 and 0xFFFF; CopyToClipboard puts each line, followed by CR LF, on the
    // clipboard.
    deliver(window, QByteArray("\x01\x00\xFF\xFF", 4));
    form->Action("CopyToClipboard")->trigger();
    QCOMPARE(QApplication::clipboard()->text(), QString("0001 : 1\r\nFFFF : 65535\r\n"));

    window->SetAccessMode(TAccessMode::Periodic);
    window->resize(400, 222);
    // TakeAsDefault saves the active data window's size and access mode under "Data Form", with 1
    // for periodic; the next data window opens with both and its timer running.
    form->Action("TakeAsDefault")->trigger();
    QCOMPARE(form->IniFile().ReadInteger("Data Form", "Width", 0), 400);
    QCOMPARE(form->IniFile().ReadInteger("Data Form", "Height", 0), 222);
    QCOMPARE(form->IniFile().ReadInteger("Data Form", "Data Access", -1), 1);
    TDataForm* next = openData("TESTSERVER_0/CHAR|C|");
    QCOMPARE(next->size(), QSize(400, 222));
    QCOMPARE(next->AccessMode(), TAccessMode::Periodic);
    QVERIFY(next->Timer()->isActive());
  }
};

QTEST_MAIN(DataFormTest)
#include "DataFormTest.moc"
