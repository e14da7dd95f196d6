// Command windows inside a real main window: what they send arrives at a real test server, whose
// LAST_* services show the bytes it received.
#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include "IniFile.h"
#include "U_Data.h"
#include "U_comd.h"
#include "WindowTest.h"

// Each test opens a fresh idle main window and acts on a command window. It then checks what the
// server kept by reading the server's LAST_* service through a data window of the matching format.
class ComdFormTest : public WindowTest {
  Q_OBJECT
  TComdForm* openCommand(const QString& entry) { return openChild<TComdForm>(entry, ChildKind::Command); }
  // The lines that a data window shows for `service` once they equal `expected` (or the last seen).
  QStringList linesOf(const QString& service, const QStringList& expected) {
    // The entry has the form "service|letter|", so the data window takes the letter as its format
    // text; the window is closed once its lines are taken.
    auto* window = openChild<TDataForm>(service + "|" + letterOf(service) + "|", ChildKind::Data);
    rereadUntil(window, [&] { return window->Lines() == expected; });
    QStringList lines = window->Lines();
    window->close();
    return lines;
  }
  // Reads `window` again until `done` holds or five seconds have passed: a command goes out on the
  // binding's worker thread, so a window's read may reach the server before the command does.
  template <typename Done>
  static bool rereadUntil(TDataForm* window, Done done) {
    QDeadlineTimer deadline(5000);
    // Rereads every 50 ms; the final done() is returned, so after a timeout the caller still
    // compares the last delivery shown.
    while (!done() && !deadline.hasExpired()) {
      window->RequestData();
      QTest::qWait(50);
    }
    return done();
  }
  // Picks the format from the end of the service name, with Long as the fallback; for example,
  // LAST_SHORT gives "S" and LAST_LONG gives "L".
  static QString letterOf(const QString& service) {
    if (service.endsWith("CHAR")) return "C";
    if (service.endsWith("BIN")) return "B";
    return service.endsWith("SHORT") ? "S" : "L";
  }

 private slots:
  // Only test server 0 is started; every entry here addresses TESTSERVER_0.
  void initTestCase() { QVERIFY(startSystem({0})); }
  // Each test must leave the main form closable; the next test makes its own with newIdleMainForm.
  void cleanup() { QVERIFY(dropMainForm()); }

  void openedFromAnEntry() {
    newIdleMainForm();
    TComdForm* window = openCommand("TESTSERVER_0/CMD_LONG|L|CMD");
    QCOMPARE(window->windowTitle(), QString("Command for TESTSERVER_0/CMD_LONG"));
    QCOMPARE(window->CommandEdit()->text(), QString("TESTSERVER_0/CMD_LONG"));
    // The letter after the first '|' picks the code: "L" is the second letter of "CLSFDXB", so the
    // code is 2.
    QCOMPARE(window->FormatStr(), QString("L"));
    QCOMPARE(window->Format(), 2);
    QCOMPARE(window->PressedFormat(), 2);
    QCOMPARE(window->size(), window->DefaultSize());
    QVERIFY(window->width() >= 370 && window->height() >= 127);
    // Button 5 is Dbl, and pressing it changes the window's format code.
    QTest::mouseClick(window->FormatButton(5), Qt::LeftButton);
    QCOMPARE(window->Format(), 5);
    // An unknown letter gives code 0 and no pressed button.
    TComdForm* odd = openCommand("TESTSERVER_0/CMD_LONG|Q|CMD");
    QCOMPARE(odd->Format(), 0);
    QCOMPARE(odd->PressedFormat(), 0);
  }

  void commandsArriveAtTheServer_data() {
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shownBy");
    QTest::addColumn<QStringList>("shown");
    // Three Long tokens become three 4-byte values; 0x10 is read as hexadecimal, so the third
    // shows as 00000010 : 16.
    QTest::newRow("Long 1 2 0x10") << "TESTSERVER_0/CMD_LONG|L|CMD" << "1 2 0x10" << "TESTSERVER_0/LAST_LONG"
                                   << QStringList{"00000001 : 1", "00000002 : 2", "00000010 : 16"};
    // A Short keeps the low 16 bits: 70000 - 65536 = 4464, which is hex 1170.
    QTest::newRow("Short 70000") << "TESTSERVER_0/CMD_SHORT|S|CMD" << "70000" << "TESTSERVER_0/LAST_SHORT"
                                 << QStringList{"1170 : 4464"};
    // The Char row is checked by its own branch in the test body, so its expected list is not
    // used.
    QTest::newRow("Char ABC") << "TESTSERVER_0/CMD_CHAR|C|CMD" << "ABC" << "TESTSERVER_0/LAST_BIN"
                              << QStringList{};
    // Bin tokens are decimal: 41 and 42 become bytes 0x29 and 0x2A, whose characters are ')' and
    // '*'. The line break separates tokens just as a space does.
    QTest::newRow("Bin 41 42 over two lines")
        << "TESTSERVER_0/CMD_BIN|B|CMD" << "41\n42" << "TESTSERVER_0/LAST_BIN"
        << QStringList{"29 2A" + QString(14 * 3 + 1, ' ') + "| )*" + QString(14, ' ') + " |"};
  }
  void commandsArriveAtTheServer() {
    QFETCH(QString, entry);
    QFETCH(QString, text);
    QFETCH(QString, shownBy);
    QFETCH(QStringList, shown);
    newIdleMainForm();
    TComdForm* window = openCommand(entry);
    window->MemoEdit()->setPlainText(text);
    QTest::mouseClick(window->ExecuteButton(), Qt::LeftButton);
    if (entry.contains("CMD_CHAR")) {
      // The text and its NUL: shown as a dump by the character command's LAST service read as bytes.
      auto* data = openChild<TDataForm>("TESTSERVER_0/LAST_CHAR|B|", ChildKind::Data);
      // Four bytes fill 11 of the dump's 48 hex columns, so 37 spaces follow; the NUL shows as '.'
      // in the character column.
      const QString expected = "41 42 43 00" + QString(12 * 3 + 1, ' ') + "| ABC." + QString(12, ' ') + " |";
      rereadUntil(data, [&] { return data->Lines() == QStringList{expected}; });
      QCOMPARE(data->Lines(), QStringList{expected});
      SaveScreenshot(window, "bexdiag_command");
      return;
    }
    QCOMPARE(linesOf(shownBy, shown), shown);
  }

  void enterSendsExceptInBin() {
    newIdleMainForm();
    TComdForm* window = openCommand("TESTSERVER_0/CMD_SHORT|S|CMD");
    window->MemoEdit()->setFocus();
    QTest::keyClicks(window->MemoEdit(), "513");
    // In Short format Return sends the command instead of adding a line break, so the text stays
    // "513"; 513 is 0x0201.
    QTest::keyClick(window->MemoEdit(), Qt::Key_Return);
    QCOMPARE(window->MemoEdit()->toPlainText(), QString("513"));  // consumed
    QCOMPARE(linesOf("TESTSERVER_0/LAST_SHORT", {"0201 : 513"}), QStringList{"0201 : 513"});

    // Button 7 is Bin, where Return inserts a line break and only Execute sends.
    QTest::mouseClick(window->FormatButton(7), Qt::LeftButton);
    window->CommandEdit()->setText("TESTSERVER_0/CMD_BIN");  // the edited name is the one addressed
    window->MemoEdit()->clear();
    QTest::keyClicks(window->MemoEdit(), "7");
    QTest::keyClick(window->MemoEdit(), Qt::Key_Return);
    QTest::keyClicks(window->MemoEdit(), "8");
    QCOMPARE(window->MemoEdit()->toPlainText(), QString("7\n8"));
    QTest::mouseClick(window->ExecuteButton(), Qt::LeftButton);
    // Tokens 7 and 8 become bytes 07 and 08, shown as dots; 14 unused columns pad both halves of
    // the dump line.
    QStringList expected{"07 08" + QString(14 * 3 + 1, ' ') + "| .." + QString(14, ' ') + " |"};
    QCOMPARE(linesOf("TESTSERVER_0/LAST_BIN", expected), expected);
  }

  void emptyMemoSendsSizeZero() {
    newIdleMainForm();
    TComdForm* window = openCommand("TESTSERVER_0/CMD_LONG|L|CMD");
    window->MemoEdit()->setPlainText("5");
    QTest::mouseClick(window->ExecuteButton(), Qt::LeftButton);
    QCOMPARE(linesOf("TESTSERVER_0/LAST_LONG", {"00000005 : 5"}), QStringList{"00000005 : 5"});
    // Text of only blanks and line breaks holds no token, so the command goes out with no bytes
    // and LAST_LONG becomes empty.
    window->MemoEdit()->setPlainText(" \n ");
    QTest::mouseClick(window->ExecuteButton(), Qt::LeftButton);
    auto* data = openChild<TDataForm>("TESTSERVER_0/LAST_LONG|L|", ChildKind::Data);
    rereadUntil(data, [&] { return data->Panel(1) == QString("Zero data length"); });
    QCOMPARE(data->Panel(1), QString("Zero data length"));
  }

  void badTokenShowsItsErrorAndSendsNothing_data() {
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message");
    // The message names the bad token in upper case: "g" is reported as 'G'.
    QTest::newRow("lone G") << "TESTSERVER_0/CMD_LONG|L|CMD" << "g" << "'G' is not a valid integer value";
    // The first token parses, and the message names the second one.
    QTest::newRow("float") << "TESTSERVER_0/CMD_FLOAT|F|CMD" << "1.5 x" << "'X' is not a valid floating point value";
  }
  void badTokenShowsItsErrorAndSendsNothing() {
    QFETCH(QString, entry);
    QFETCH(QString, text);
    QFETCH(QString, message);
    newIdleMainForm();
    TComdForm* window = openCommand(entry);
    window->MemoEdit()->setPlainText(text);
    QTest::mouseClick(window->ExecuteButton(), Qt::LeftButton);
    // The error box is awaited with QTRY before its text is read.
    QTRY_VERIFY(window->ErrorBox());
    QCOMPARE(window->ErrorBox()->text(), message);
    QVERIFY(BexWaitForCalls(5000));
    window->ErrorBox()->accept();
    // After accept, the window no longer reports a box.
    QTRY_VERIFY(!window->ErrorBox());
  }

  // Focus starts in the command text: typed numbers and Enter send the command, and the status line
  // says what became of it.
  void focusInTheCommandAndAWordOnTheOutcome() {
    newIdleMainForm();
    TComdForm* window = openCommand("TESTSERVER_0/CMD_LONG|L|CMD");
    // The command window puts focus in the text edit when it opens, so typing reaches it without a
    // click.
    QCOMPARE(window->widget()->focusWidget(), static_cast<QWidget*>(window->MemoEdit()));
    QCOMPARE(window->StatusLine(), QString());
    QTest::keyClicks(window->widget()->focusWidget(), "77");
    QTest::keyClick(window->widget()->focusWidget(), Qt::Key_Return);
    QCOMPARE(window->CommandEdit()->text(), QString("TESTSERVER_0/CMD_LONG"));  // the name untouched
    // 77 as one Long is 4 bytes, and 77 is hex 4D.
    QTRY_VERIFY2(window->StatusLine().endsWith(" sent, 4 byte(s)"), qPrintable(window->StatusLine()));
    QCOMPARE(linesOf("TESTSERVER_0/LAST_LONG", {"0000004D : 77"}), QStringList{"0000004D : 77"});

    // Only the name edit changes: the window addresses the edited name. The server's refusal can
    // take up to 10 s to reach the status line.
    window->CommandEdit()->setText("TESTSERVER_0/NO_SUCH_COMMAND");
    QTest::keyClick(window->MemoEdit(), Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(window->StatusLine().contains(" refused: TESTSERVER_0/NO_SUCH_COMMAND did not take"), 10000);

    window->MemoEdit()->setPlainText("g");
    QTest::mouseClick(window->ExecuteButton(), Qt::LeftButton);
    QTRY_VERIFY(window->ErrorBox());
    // A parse error is reported in the status line as well as in the box.
    QVERIFY2(window->StatusLine().endsWith(" refused: 'G' is not a valid integer value"), qPrintable(window->StatusLine()));
    window->ErrorBox()->accept();
  }

  void escClosesAndTakeAsDefault() {
    newIdleMainForm();
    TComdForm* window = openCommand("TESTSERVER_0/CMD_LONG|L|CMD");
    QTRY_COMPARE(form->ActiveCommand(), window);
    window->resize(500, 150);
    // TakeAsDefault stores the active command window's size and access mode 0 under "Command Form"
    // in the settings file; the next command window opens at that size.
    form->Action("TakeAsDefault")->trigger();
    QCOMPARE(form->IniFile().ReadInteger("Command Form", "Width", 0), 500);
    QCOMPARE(form->IniFile().ReadInteger("Command Form", "Height", 0), 150);
    QCOMPARE(form->IniFile().ReadInteger("Command Form", "Data Access", -1), 0);
    TComdForm* next = openCommand("TESTSERVER_0/CMD_SHORT|S|CMD");
    QCOMPARE(next->size(), QSize(500, 150));
    QPointer<TComdForm> guard(next);
    // Escape in the text edit closes and deletes the window, which the QPointer shows by becoming
    // null.
    QTest::keyClick(next->MemoEdit(), Qt::Key_Escape);
    QTRY_VERIFY(guard.isNull());
  }
};

QTEST_MAIN(ComdFormTest)
#include "ComdFormTest.moc"
