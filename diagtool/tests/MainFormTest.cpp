// The main window: actions, settings, test servers, against a real name server.
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QFileInfo>
#include <QImage>
#include <QInputDialog>
#include <QDir>
#include <QListView>
#include <QScreen>
#include <QValidator>
#include <QLineEdit>
#include <QMdiArea>
#include <QMenuBar>
#include <QTimer>
#include <QMessageBox>
#include <QStatusTipEvent>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <chrono>
#include <csignal>
#include <string>
#include <vector>

#include "FixedFont.h"
#include "TestServers.h"
#include "U_comd.h"
#include "U_Data.h"
#include "testsupport/ChildProcess.h"
#include "U_list.h"
#include "WindowTest.h"

namespace {

// Whether process `pid` runs `program` and has a handler for `signal` (its SigCgt mask in /proc);
// between fork and exec it is still a copy of the test, with the test's handlers.
bool catchesSignal(qint64 pid, const QString& program, int signal) {
  // The exe link is compared with the canonical path of `program`, so a copy of the tool at a
  // temporary path matches only once that copy has been exec'd. Any other binary under this pid
  // makes the answer false.
  if (QFileInfo(QString("/proc/%1/exe").arg(pid)).symLinkTarget() != QFileInfo(program).canonicalFilePath()) return false;
  QFile status(QString("/proc/%1/status").arg(pid));
  if (!status.open(QIODevice::ReadOnly)) return false;
  // The whole status file is read and split into lines, and the first line starting with "SigCgt:"
  // decides the result.
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (!line.startsWith("SigCgt:")) continue;
    bool ok = false;
    // mid(7) skips the seven characters of "SigCgt:", and the rest is read as hex. Signal n is bit
    // n-1: SIGINT (2) is mask 0x2 and SIGTERM (15) is mask 0x4000.
    const quint64 mask = line.mid(7).trimmed().toULongLong(&ok, 16);
    // A mask that does not parse counts as not caught, the same as a clear bit.
    return ok && (mask & (quint64(1) << (signal - 1)));
  }
  // This is reached when the file has no SigCgt line at all.
  return false;
}

using testsupport::ChildOptions;
using testsupport::ChildProcess;
using testsupport::Stream;
using namespace std::chrono_literals;

}  // namespace

// Qt Test runs these private slots in the order they are declared, and cleanup runs after each one
// and after each data row. Tests that stop or start the name server are placed last for that
// reason.
class MainFormTest : public WindowTest {
  Q_OBJECT
  TListForm* child(const QString& caption) { return qobject_cast<TListForm*>(childCaptioned(caption)); }
  // The result of qWaitFor is dropped on purpose. After five seconds the caller gets nullptr and
  // checks it with QVERIFY itself.
  TListForm* waitForServerList() {
    (void)QTest::qWaitFor([&] { return child("BIS_BNS/SERVER_LIST") != nullptr; }, 5000);
    return child("BIS_BNS/SERVER_LIST");
  }

 private slots:
  // Runs once before every other test. If startSystem reports failure, Qt Test skips the whole
  // suite.
  void initTestCase() { QVERIFY(startSystem({})); }
  void cleanup() {
    // A test that fails midway still reaches this close, so windows and servers it opened are
    // ended here.
    if (form) form->close();  // also closes any test server that a failed test left running
    // Destroying the form makes each test build its own main window from its own settings text.
    form.reset();
  }

  // The data actions need an active list window, so they are checked before the server list exists
  // and again after it has opened on its own.
  void dataActionsFollowTheActiveWindow() {
    newMainForm();
    for (const char* name : {"Subscribe", "Periodic", "Disconnect", "CloseAll"})
      QVERIFY2(!form->Action(name)->isEnabled(), name);
    QVERIFY(waitForServerList());
    // Enabling follows window activation through the event loop, so the check is retried until it
    // holds.
    QTRY_VERIFY(form->Action("Subscribe")->isEnabled());
    QVERIFY(form->Action("CloseAll")->isEnabled());
    QCOMPARE(form->windowTitle(), QString("Bex Diagnostics Tool  v1.0"));
  }

  // An action's status text carries its long hint into status panel 0, while its tooltip keeps the
  // short form.
  void hintsShowTheirLongPart() {
    newMainForm();
    form->Action("NewServerList")->showStatusText(form.get());
    QCOMPARE(form->StatusPanel(0), QString("Creates list of available servers"));
    QCOMPARE(form->Action("NewServerList")->toolTip(), QString("Servers"));
    form->Action("Disconnect")->showStatusText(form.get());
    QCOMPARE(form->StatusPanel(0), QString("Disconnects from Service"));
    QCOMPARE(form->Action("Disconnect")->toolTip(), QString("Risconnect"));
    // Panel 1 keeps the name server's service name while the hints change panel 0.
    QCOMPARE(form->StatusPanel(1), QString("BIS_BNS"));
  }

  void menusInTheirOrder() {
    newMainForm();
    QStringList menus;
    // Only the top-level menu titles are collected here; the items inside each menu are checked
    // below.
    for (QAction* a : form->Menus()->actions()) menus << a->text();
    QCOMPARE(menus, (QStringList{"&Bex", "&Edit", "&Data Access", "&Windos", "&Misc"}));
    QStringList bex;
    // Index 0 is the Bex menu. Separators are written as "-" so the group breaks are part of the
    // comparison.
    for (QAction* a : form->Menus()->actions()[0]->menu()->actions()) bex << (a->isSeparator() ? "-" : a->text());
    QCOMPARE(bex, (QStringList{"Server List", "Service List", "Client List", "All Serviceses List", "All NodeList",
                               "Execute BNS Query", "-", "Exit"}));
    QStringList misc;
    // Index 4 is the Misc menu, the fifth title in the list above.
    for (QAction* a : form->Menus()->actions()[4]->menu()->actions()) misc << (a->isSeparator() ? "-" : a->text());
    // The five designed groups, then the extras in a group of their own.
    QCOMPARE(misc, (QStringList{"Hide Server Private Info", "-", "Sorted", "-", "Take As Default", "-", "Set Font",
                                "Restore Default Font", "-", "Set Refresh Period", "-", "Typed Fields",
                                "Change Marks", "History Plot", "Export CSV..."}));
    // Item 0 of Misc is Hide Server Private Info, and it starts checked because hiding is on by
    // default.
    QVERIFY(form->Menus()->actions()[4]->menu()->actions()[0]->isChecked());
  }

  // Triggering Server List a second time must reuse the open window and activate it, not add a
  // copy, and the reused list must be filled from the name server again.
  void serversTwiceLeavesOneWindowReadAgain() {
    newMainForm();
    TListForm* list = waitForServerList();
    QVERIFY(list);
    QTRY_COMPARE(list->Items(), QStringList{"BIS_BNS@testnode"});
    form->NewClientListExecute();
    int size = 1;
    // Hands the list a reply directly before the second trigger. The last compare then needs the
    // list's own request to come back.
    list->DataReceived("", &size, false);
    form->Action("NewServerList")->trigger();
    // Only the client list was added. The order shows the existing server list was kept rather
    // than reopened.
    QCOMPARE(captions(), (QStringList{"BIS_BNS/SERVER_LIST", "BIS_BNS/CLIENT_LIST"}));
    QCOMPARE(form->MdiArea()->activeSubWindow(), list);
    QTRY_COMPARE(list->Items(), QStringList{"BIS_BNS@testnode"});
  }

  // With no server chosen, the service list queries the name server itself. Its entries have the
  // form name|kind|, here with kind C.
  void servicesBeforeAChoiceAreTheNameServers() {
    newMainForm();
    form->Action("NewServiceList")->trigger();
    QVERIFY(child("BIS_BNS/SERVICE_LIST"));
    QTRY_VERIFY(child("BIS_BNS/SERVICE_LIST")->Items().contains("BIS_BNS/SERVER_LIST|C|"));
  }

  // These rows mark the edges of the question: above 50 servers and the bare text "*" asked;
  // exactly 50 not asked; other text not asked.
  void queryAsksAboveFiftyServers_data() {
    QTest::addColumn<int>("servers");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("asks");
    QTest::newRow("51, *") << 51 << "*" << true;
    QTest::newRow("50, *") << 50 << "*" << false;
    QTest::newRow("51, other text") << 51 << "BIS_*" << false;
  }
  void queryAsksAboveFiftyServers() {
    QFETCH(int, servers);
    QFETCH(QString, text);
    QFETCH(bool, asks);
    newMainForm();
    QVERIFY(waitForServerList());
    form->SetServerCount(servers);
    form->QueryEdit()->setText(text);
    bool shown = false;
    QString question;
    // The handler answers No. Because of that, a run that asked never opens the RpcOut window
    // checked at the end.
    AnswerModal(
        [&question](QWidget* dialog) {
          auto* box = qobject_cast<QMessageBox*>(dialog);
          if (box) question = box->text();
          if (box) box->button(QMessageBox::No)->click();
        },
        &shown, asks ? 5000 : 300);
    form->QueryExecute();
    // The 400 ms wait outlasts the 300 ms watch, so a box that showed up late would still be seen.
    QTest::qWait(asks ? 0 : 400);
    QCOMPARE(shown, asks);
    if (asks) QCOMPARE(question, QString("This could take long time! Continue?"));
    // The answer window exists exactly when no question was asked: only the "51, *" row declines.
    QCOMPARE(child("BIS_BNS/SERVICE_INFO/RpcOut") != nullptr, !asks);
  }

  void queryAnswerIsAServiceList() {
    QVERIFY(system.startTestServer(5));
    newMainForm();
    QVERIFY(waitForServerList());
    // The ? in the pattern stands for one character, so the answer holds only CMD_LONG, shown as
    // name|L|CMD.
    form->QueryEdit()->setText("TESTSERVER_5/CMD_?ONG");
    // Return in the query edit runs the query the same way the Query action does.
    QTest::keyClick(form->QueryEdit(), Qt::Key_Return);
    QVERIFY(child("BIS_BNS/SERVICE_INFO/RpcOut"));
    TListForm* answer = child("BIS_BNS/SERVICE_INFO/RpcOut");
    QTRY_COMPARE(answer->Items(), (QStringList{"TESTSERVER_5/CMD_LONG|L|CMD"}));
    form->QueryEdit()->setText("TESTSERVER_5/*");
    // The second query reuses the RpcOut window. That leaves two children: the server list and
    // this one answer.
    form->Action("Query")->trigger();
    QTRY_VERIFY(answer->Items().size() > 20);
    QCOMPARE(form->Children().size(), 2);
    SaveScreenshot(form.get(), "bexdiag_query");
    system.stopTestServer(5);
  }

  // Take As Default copies the active list's access mode and size into [List Form]. A list opened
  // afterwards starts with them.
  void takeAsDefaultWritesTheActiveListsSettings() {
    newMainForm();
    TListForm* list = waitForServerList();
    QVERIFY(list);
    form->Action("Periodic")->trigger();
    // Periodic uses the refresh period, 5000 msec when no setting changes it.
    QCOMPARE(list->Panel(1), QString("Periodic, 5000 msec"));
    list->resize(400, 300);
    form->Action("TakeAsDefault")->trigger();
    TIniFile written(iniPath);
    // Periodic is stored as Data Access 1.
    QCOMPARE(written.ReadInteger("List Form", "Data Access", -1), 1);
    QCOMPARE(written.ReadInteger("List Form", "Width", -1), 400);
    QCOMPARE(written.ReadInteger("List Form", "Height", -1), 300);
    form->NewClientListExecute();
    TListForm* clients = child("BIS_BNS/CLIENT_LIST");
    // The client list opens after the defaults were written, so it starts Periodic at 400x300
    // without being told.
    QCOMPARE(clients->Panel(1), QString("Periodic, 5000 msec"));
    QCOMPARE(clients->size(), QSize(400, 300));
  }

  void takeAsDefaultWithoutActiveWindowWritesNothing() {
    newMainForm();
    QVERIFY(form->Children().isEmpty());  // before the first idle moment: no window, none active
    form->TakeAsDefaultExecute();
    // An empty [List Form] section shows that no key at all was written.
    QVERIFY(TIniFile(iniPath).ReadSection("List Form").isEmpty());
  }

  // Answers below 1000 are raised to 1000, and text that is not a number leaves the 5000 default.
  // A leading $ marks hex: $7D0 is 2000, and $100 is 256, which is raised to 1000.
  void refreshPeriodBox_data() {
    QTest::addColumn<QString>("answer");
    QTest::addColumn<int>("period");
    QTest::newRow("500 becomes 1000") << "500" << 1000;
    QTest::newRow("2000") << "2000" << 2000;
    QTest::newRow("text is ignored") << "fast" << 5000;
    QTest::newRow("hexadecimal") << "$7D0" << 2000;
    QTest::newRow("hexadecimal below 1000") << "$100" << 1000;
    QTest::newRow("a lone $ is ignored") << "$" << 5000;
  }
  void refreshPeriodBox() {
    QFETCH(QString, answer);
    QFETCH(int, period);
    newMainForm();
    TListForm* list = waitForServerList();
    // The list is put in Periodic first, so its timer and panel show whether the new period
    // reached it.
    list->SetAccessMode(TAccessMode::Periodic);
    QString caption, prompt;
    AnswerModal([&](QWidget* dialog) {
      auto* box = qobject_cast<QInputDialog*>(dialog);
      // Any other dialog is closed, so a wrong dialog cannot block the test.
      if (!box) {
        dialog->close();
        return;
      }
      caption = box->windowTitle();
      prompt = box->labelText();
      box->setTextValue(answer);
      box->accept();
    });
    form->Action("SetRefreshPeriod")->trigger();
    QCOMPARE(caption, QString("Data Window Refresh period"));
    QCOMPARE(prompt, QString("Should not be less than 1000 msec"));
    QCOMPARE(form->RefreshPeriod(), period);
    // The period set on the main form is passed on to the active list's running timer.
    QCOMPARE(list->Timer()->interval(), period);
    QCOMPARE(list->Panel(1), "Periodic, changed to " + QString::number(period));
  }

  // Close All leaves the server and node lists open and minimizes the query answer instead of
  // closing it.
  void closeAllKeepsServerAndNodeLists() {
    newMainForm();
    QVERIFY(waitForServerList());
    form->AllNodeListExecute();
    form->NewClientListExecute();
    // Even a query that matches nothing opens the RpcOut answer window.
    form->QueryEdit()->setText("nothing");
    form->QueryExecute();
    TListForm* query = child("BIS_BNS/SERVICE_INFO/RpcOut");
    form->Action("CloseAll")->trigger();
    // The client list is the only window removed, so it is missing from the captions.
    QTRY_COMPARE(captions(),
                 (QStringList{"BIS_BNS/SERVER_LIST", "BIS_BNS/NODE_LIST", "BIS_BNS/SERVICE_INFO/RpcOut"}));
    QVERIFY(query->isMinimized());
  }

  void copyPutsTheItemsOnTheClipboard() {
    newMainForm();
    TListForm* list = waitForServerList();
    QTRY_COMPARE(list->Items(), QStringList{"BIS_BNS@testnode"});
    form->Action("CopyToClipboard")->trigger();
    // Each item ends with CR LF, including the last one.
    QCOMPARE(QApplication::clipboard()->text(), QString("BIS_BNS@testnode\r\n"));
  }

  void hideAndSortedButtons() {
    newMainForm();
    // The hide button starts checked, matching the checked Hide Server Private Info menu item.
    QVERIFY(form->HideButton()->isChecked());
    form->HideButton()->click();
    QVERIFY(!form->HidePrivate());
    QVERIFY(!form->HideButton()->isChecked());
    form->SortedButton()->click();
    QVERIFY(form->Sorted());
    // Index 2 of Misc is Sorted, after Hide Server Private Info and a separator.
    QAction* sortedItem = form->Menus()->actions()[4]->menu()->actions()[2];
    sortedItem->trigger();  // the menu item reads the button, which it does not press
    QVERIFY(form->Sorted());
  }

  void settingsAreWrittenAtCloseAndReadAtStart() {
    // The starting settings file holds a comment line and a private info entry with an empty
    // value. The entry must survive the rewrite done at close.
    newMainForm("; kept\r\n[Server Private Info]\r\nSECRET=\r\n");
    form->setGeometry(50, 60, 700, 500);
    AnswerModal([](QWidget* dialog) {
      auto* box = qobject_cast<QInputDialog*>(dialog);
      if (box) box->setTextValue("2500");
      // Only the input dialog gets the answer 2500; any other dialog is closed.
      box ? box->accept() : (void)dialog->close();
    });
    form->Action("SetRefreshPeriod")->trigger();
    form->SortedButton()->click();
    form->HideButton()->click();
    // Closing the form writes the settings. The checks below read them straight from the file.
    form->close();
    TIniFile ini(iniPath);
    QCOMPARE(ini.ReadInteger("General", "Width", 0), 700);
    QCOMPARE(ini.ReadInteger("General", "Refresh Period", 0), 2500);
    QCOMPARE(ini.ReadBool("General", "Sorted", false), true);
    QCOMPARE(ini.ReadBool("General", "Hide Private Info", true), false);
    QCOMPARE(ini.ReadString("General", "Test Server Name", ""), QString("bex_testserver"));
    // Only the font name's presence is checked, since the font chosen depends on the machine.
    QVERIFY(!ini.ReadString("General", "Font Name", "").isEmpty());
    QCOMPARE(ini.ReadSection("Server Private Info"), QStringList{"SECRET"});

    QString path = iniPath;
    form.reset();
    // A new form on the same path reads back everything the first form wrote at close.
    form = std::make_unique<TMainForm>(path);
    QCOMPARE(form->geometry().size(), QSize(700, 500));
    QCOMPARE(form->RefreshPeriod(), 2500);
    QVERIFY(form->Sorted());
    QVERIFY(form->SortedButton()->isChecked());
    QVERIFY(!form->HidePrivate());
    QCOMPARE(form->PrivateInfo(), QStringList{"SECRET"});
  }

  // Each start gets the next free number, starting at 0. Closing the tool ends every test server
  // it started.
  void testServersGetNumbersAndCloseWithTheTool() {
    newMainForm();
    QCOMPARE(form->TestServerName(), QString("bex_testserver"));  // found beside the executable
    form->Action("TestServerStart")->trigger();
    form->Action("TestServerStart")->trigger();
    QCOMPARE(form->TestServerCount(), 2);
    TListForm* list = waitForServerList();
    // The comma runs a fresh RequestList before each retry. Three items are the name server plus
    // the two test servers.
    QTRY_VERIFY_WITH_TIMEOUT((list->RequestList(), list->Items().size() == 3), 10000);
    QVERIFY(list->Items()[1].startsWith("TESTSERVER_0@"));
    QVERIFY(list->Items()[2].startsWith("TESTSERVER_1@"));
    QCOMPARE(TestServers::Find(form->TestServerName()).size(), size_t(2));
    form->close();
    // After close, no process of the test server program remains.
    QVERIFY(TestServers::Find(form->TestServerName()).empty());
  }

  void aFailedStartOffersTheDialog() {
    newMainForm();
    // A program that does not exist makes the start offer a file dialog to choose another one.
    form->SetTestServerName(dir.filePath("TestServer.exe"));  // not there
    bool shown = false;
    QString title;
    AnswerModal(
        [&title](QWidget* dialog) {
          auto* files = qobject_cast<QFileDialog*>(dialog);
          if (!files) {
            dialog->close();
            return;
          }
          title = files->windowTitle();
          QFileInfo exe(BEX_TESTSERVER_EXE);
          files->setDirectory(exe.absolutePath());
          files->selectFile(exe.fileName());
          files->setNameFilter("All files (*)");
          // done is queued so that it runs after this handler returns, inside the dialog's own
          // event loop.
          QMetaObject::invokeMethod(files, "done", Qt::QueuedConnection, Q_ARG(int, QDialog::Accepted));
        },
        &shown);
    form->TestServerStartExecute();
    QVERIFY(shown);
    QCOMPARE(title, QString("Test Server Filename"));
    // The chosen file replaces the stored test server name.
    QCOMPARE(form->TestServerName(), QString(BEX_TESTSERVER_EXE));
    TListForm* list = waitForServerList();
    QTRY_VERIFY_WITH_TIMEOUT((list->RequestList(), list->Items().size() == 2), 10000);
    QVERIFY(list->Items()[1].startsWith("TESTSERVER_1@"));  // the increased number
    form->close();
    QVERIFY(TestServers::Find(BEX_TESTSERVER_EXE).empty());
  }

  // A started test server that ends at once is reported in the status bar, naming the server that
  // serves already under its number.
  void aTestServerThatEndsAtOnceIsReported_data() {
    // In the first row, server 0 already runs outside the tool, so the new number 0 cannot be
    // served and its process ends. In the second row, the program itself ends at once.
    QTest::addColumn<QString>("program");
    QTest::addColumn<bool>("zeroRunsAlready");
    QTest::addColumn<QString>("message");
    QTest::newRow("number 0 served already") << QString(BEX_TESTSERVER_EXE) << true
                                             << "Test server 0 ended at once: TESTSERVER_0 is served already";
    QTest::newRow("a program that ends") << QString("/bin/false") << false << "Test server 0 ended at once";
  }
  void aTestServerThatEndsAtOnceIsReported() {
    QFETCH(QString, program);
    QFETCH(bool, zeroRunsAlready);
    QFETCH(QString, message);
    if (zeroRunsAlready) QVERIFY(system.startTestServer(0));
    newMainForm();
    TListForm* list = waitForServerList();
    // In this row the test waits until the list shows TESTSERVER_0, so the tool can see that
    // number is taken.
    if (zeroRunsAlready) QTRY_VERIFY_WITH_TIMEOUT((list->RequestList(), list->Items().size() == 2), 10000);
    form->SetTestServerName(program);
    form->Action("TestServerStart")->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(form->StatusPanel(0), message, 5000);
    // Conditions keeps the message on its own, apart from panel 0.
    QCOMPARE(form->Conditions(), message);
    // The hint replaces the text of panel 0, while the condition stays.
    form->Action("NewServerList")->showStatusText(form.get());  // a hint takes panel 0, not the condition
    QCOMPARE(form->StatusPanel(0), QString("Creates list of available servers"));
    QCOMPARE(form->Conditions(), message);
    // Number 0 is stopped, so the next start can come up and serve.
    if (zeroRunsAlready) system.stopTestServer(0);
    // A test server that comes up ends the condition.
    form->SetTestServerName(BEX_TESTSERVER_EXE);
    form->Action("TestServerStart")->trigger();
    // Once a test server comes up and serves, the condition is cleared.
    QTRY_COMPARE_WITH_TIMEOUT(form->Conditions(), QString(), 10000);
  }

  // A server that stays up is watched for a while and then dropped from the watch without any
  // message.
  void aRunningTestServerIsNotReported() {
    newMainForm();
    QVERIFY(waitForServerList());
    form->ShowMessage("before");
    form->Action("TestServerStart")->trigger();
    // Right after the start the new server is being watched; the wait below lasts until that watch
    // has ended.
    QCOMPARE(form->WatchedTestServers(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(form->WatchedTestServers(), 0, 6000);  // the watch is over: it serves
    // Panel 0 still shows the earlier message, so nothing was reported for this server.
    QCOMPARE(form->StatusPanel(0), QString("before"));
  }

  void settingsThatCannotBeWrittenAreReportedOnce() {
    // The folder does not exist, so every attempt to write the settings fails.
    const QString path = dir.filePath("no/such/folder/bexdiag.INI");
    form = std::make_unique<TMainForm>(path);
    form->show();
    form->AppIdle();
    QVERIFY(waitForServerList());
    int boxes = 0;
    QString text;
    AnswerModal([&](QWidget* dialog) {
      ++boxes;
      if (auto* box = qobject_cast<QMessageBox*>(dialog)) text = box->text();
      dialog->close();
    });
    // The first failed write shows one box, and its text also goes to panel 0 and to Conditions.
    form->TakeAsDefaultExecute();
    QCOMPARE(boxes, 1);
    QVERIFY2(text.startsWith("The settings cannot be written to " + path), qPrintable(text));
    QCOMPARE(form->StatusPanel(0), text);
    QCOMPARE(form->Conditions(), text);
    bool again = false;
    // A second watch of 500 ms looks for any further box.
    AnswerModal([](QWidget* dialog) { dialog->close(); }, &again, 500);
    form->TakeAsDefaultExecute();
    form->close();  // the settings of the close fail as well: not said again
    // 600 ms outlasts the 500 ms watch that covers both the second Take As Default and the close.
    QTest::qWait(600);
    QVERIFY(!again);
  }

  // Read before the windowing toolkit starts: none of these needs a display, and a start without
  // one says so instead of aborting.
  void optionsNeedNoDisplay_data() {
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("printed");  // on standard output (help, version) or error (the rest)
    QTest::newRow("help") << QStringList{"--help"} << 0 << "--screenshot";
    QTest::newRow("help, one dash") << QStringList{"-help"} << 0 << "--screenshot";
    QTest::newRow("version") << QStringList{"--version"} << 0 << "bexdiag 1.0.0\n";
    QTest::newRow("unknown") << QStringList{"--bogus"} << 2 << "bexdiag: unknown option '--bogus'\nusage: bexdiag";
    // A plain start with no display exits with code 1 and says so on standard error.
    QTest::newRow("plain start") << QStringList{} << 1 << "bexdiag: no display";
  }
  void optionsNeedNoDisplay() {
    QFETCH(QStringList, options);
    QFETCH(int, exitCode);
    QFETCH(QString, printed);
    // env -u removes the three display variables before it runs the tool, so no windowing platform
    // can be found.
    std::vector<std::string> arguments{"-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u", "QT_QPA_PLATFORM", BEXDIAG_EXE};
    for (const QString& option : options) arguments.push_back(option.toStdString());
    // Only the stream the row expects is captured; the other is discarded.
    const Stream out = exitCode == 0 ? Stream::captured() : Stream::discarded();
    const Stream err = exitCode == 0 ? Stream::discarded() : Stream::captured();
    ChildProcess tool("/usr/bin/env", arguments, ChildOptions::with({}, out, err));
    QCOMPARE(tool.finish(20s), exitCode);
    const QString said = QString::fromStdString(tool.output());
    QVERIFY2(said.contains(printed), qPrintable(said));
    // --version must print exactly this line and nothing more.
    if (options == QStringList{"--version"}) QCOMPARE(said, printed);  // the form every program of the tree uses
  }

  // SIGTERM and SIGINT close the tool as Exit does: settings written, test servers closed.
  void signalsCloseTheToolAsExitDoes_data() {
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
  }
  void signalsCloseTheToolAsExitDoes() {
    QFETCH(int, signal);
    QTemporaryDir home;
    QString exe = home.filePath("bexdiag");
    // The copy is placed in a temporary folder so the tool reads and writes its settings file
    // there, beside it.
    QVERIFY(QFile::copy(BEXDIAG_EXE, exe));
    // The settings file names the real test server program before the tool starts.
    TIniFile(home.filePath("bexdiag.INI")).WriteString("General", "Test Server Name", BEX_TESTSERVER_EXE);
    QVERIFY(system.startTestServer(7));  // served by the tool's Bex system: the tool closes it
    QCOMPARE(TestServers::Find(BEX_TESTSERVER_EXE).size(), size_t(1));
    ChildProcess tool(exe.toStdString(), {},
                      ChildOptions::with({{"QT_QPA_PLATFORM", "offscreen"}}, Stream::discarded(), Stream::passed()));
    // The handler is in place once the process catches the signal.
    QVERIFY(QTest::qWaitFor([&] { return catchesSignal(tool.pid(), exe, signal); }, 10000));
    // The signal is sent only after its handler was seen in the process's caught mask.
    tool.signal(signal);
    QCOMPARE(tool.finish(20s), 0);  // ended by exit, not by the signal
    QVERIFY(TestServers::Find(BEX_TESTSERVER_EXE).empty());
    TIniFile ini(home.filePath("bexdiag.INI"));
    // The default refresh period in the file shows that the settings were written on the way out.
    QCOMPARE(ini.ReadInteger("General", "Refresh Period", 0), 5000);
    system.stopTestServer(7);
  }

  // Ends once the settings can be written again.
  void theSettingsConditionEndsWhenWritten() {
    // The folder "later" is not created yet, so the first write fails.
    QTemporaryDir home;
    const QString folder = home.filePath("later");
    form = std::make_unique<TMainForm>(folder + "/bexdiag.INI");
    form->show();
    QVERIFY(waitForServerList());
    // Take As Default writes only when a list is active.
    QTRY_VERIFY(form->ActiveList());
    // The box saying the write failed is closed unanswered.
    AnswerModal([](QWidget* dialog) { dialog->close(); });
    form->TakeAsDefaultExecute();
    QVERIFY(form->Conditions().startsWith("The settings cannot be written"));
    // Once the folder exists, the next Take As Default succeeds and ends the condition.
    QVERIFY(QDir().mkpath(folder));
    form->TakeAsDefaultExecute();
    QCOMPARE(form->Conditions(), QString());
  }

  // Stored bounds beyond this screen are brought onto it; windows open inside the frame.
  void windowsStayOnTheScreenAndInTheFrame() {
    // The stored main window bounds lie beyond the screen and are larger than it. The stored data
    // window size is larger than the 800x600 frame set below.
    newMainForm("[General]\r\nLeft=3000\r\nTop=-200\r\nWidth=5000\r\nHeight=4000\r\n"
                "[Data Form]\r\nWidth=2000\r\nHeight=1500\r\n");
    QVERIFY(form->screen());
    const QRect screen = form->screen()->availableGeometry();
    auto text = [](const QRect& r) { return QString("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()); };
    QVERIFY2(screen.contains(form->frameGeometry()), qPrintable(text(form->frameGeometry()) + " on " + text(screen)));
    form->resize(800, 600);
    // Each of the four data windows must fit inside the area's viewport, even with the stored
    // 2000x1500 size.
    for (int i = 0; i < 4; ++i) {
      TChildForm* child = form->OpenChild(QString("S/DATA%1|L|").arg(i), ChildKind::Data);
      QVERIFY(child);
      QVERIFY2(form->MdiArea()->viewport()->rect().contains(child->geometry()), qPrintable(child->windowTitle()));
    }
  }

  // The access mode of the active window is the checked one of the three; a data window reads once.
  void theAccessModeShowsChecked() {
    // newIdleMainForm gives a form whose server list is already open.
    newIdleMainForm();
    auto* data = qobject_cast<TDataForm*>(form->OpenChild("TESTSERVER_0/LONG|L|", ChildKind::Data));
    QVERIFY(data);
    QTRY_COMPARE(form->ActiveData(), static_cast<TChildForm*>(data));
    auto checked = [this] {
      QStringList names;
      for (const char* name : {"Subscribe", "Periodic", "Disconnect"}) {
        if (form->Action(name)->isChecked()) names << name;
      }
      return names;
    };
    // The checked states are updated at idle time, so AppIdle is called directly before reading
    // them.
    form->AppIdle();
    // A new data window starts in Disconnect, which is why it reads only once.
    QCOMPARE(checked(), QStringList{"Disconnect"});
    QCOMPARE(data->Panel(1), QString());  // the panel keeps its text
    form->Action("Subscribe")->trigger();
    QCOMPARE(checked(), QStringList{"Subscribe"});
    form->Action("Periodic")->trigger();
    QCOMPARE(checked(), QStringList{"Periodic"});
    // Triggering the checked mode again leaves it checked and does not toggle it off.
    form->Action("Periodic")->trigger();  // again: stays
    QCOMPARE(checked(), QStringList{"Periodic"});
    form->Action("Disconnect")->trigger();
    QCOMPARE(checked(), QStringList{"Disconnect"});
  }

  void refreshPeriodTakesNumbersAndSaysWhenRaised() {
    newMainForm();
    QValidator::State typed = QValidator::Acceptable;
    // The handler asks the edit's validator about "abc" and then answers 500.
    AnswerModal([&](QWidget* dialog) {
      auto* box = qobject_cast<QInputDialog*>(dialog);
      auto* edit = box ? box->findChild<QLineEdit*>() : nullptr;
      if (!edit || !edit->validator()) {
        dialog->close();
        return;
      }
      QString abc = "abc";
      int at = 0;
      typed = edit->validator()->validate(abc, at);
      box->setTextValue("500");
      box->accept();
    });
    form->Action("SetRefreshPeriod")->trigger();
    // Letters are refused as input. The 500 is raised to 1000, and panel 0 says so.
    QCOMPARE(typed, QValidator::Invalid);
    QCOMPARE(form->RefreshPeriod(), 1000);
    QCOMPARE(form->StatusPanel(0), QString("Refresh period 500 msec raised to 1000 msec"));
  }

  void testServerDialogShowsPrograms() {
    newMainForm();
    // The only filter shown is Programs (*), so files without an extension are listed.
    QCOMPARE(form->OpenDialog()->nameFilters().value(0), QString("Programs (*)"));
  }

  // Courier, fixed-pitch, for the memo as for the window; Restore Default Font gives the same.
  void childFontIsFixedPitch() {
    newIdleMainForm();
    // DrawnFixedPitch is used here to check the font's pitch.
    QVERIFY(diag::DrawnFixedPitch(form->ChildFont()));
    auto* data = qobject_cast<TDataForm*>(form->OpenChild("S/X|L|", ChildKind::Data));
    QVERIFY(data);
    QVERIFY(diag::DrawnFixedPitch(data->MemoView()->font()));
    QVERIFY(diag::DrawnFixedPitch(data->font()));
    const QFont before = form->ChildFont();
    // The default font is already in use, so restoring it leaves ChildFont unchanged.
    form->RestoreDefFontExecute();
    QCOMPARE(form->ChildFont(), before);
  }

  void anySettingsContentStarts() {
    // Each value here is out of range or not a number, and the form must still start.
    newMainForm("[General]\r\nWidth=-5\r\nHeight=abc\r\nRefresh Period=0\r\nFont Size=99999\r\n"
                "Font Name=\x01\xff\r\n[List Form]\r\nWidth=0\r\nData Access=7\r\n[Server Private Info]\r\n=x\r\n");
    // Width -5 and Height abc are not used, and the window gets 870x640.
    QCOMPARE(form->geometry().size(), QSize(870, 640));
    QCOMPARE(form->RefreshPeriod(), 0);  // used unchanged
    TListForm* list = waitForServerList();
    QVERIFY(list);
    // A stored Width of 0 for lists is ignored, and the list keeps its default size.
    QCOMPARE(list->size(), list->DefaultSize());  // a size of 0 is no size
    list->SetAccessMode(TAccessMode::Periodic);
    // With a period of 0 the timer is never started.
    QVERIFY(!list->Timer()->isActive());  // a period of 0 never ticks
    QCOMPARE(list->Panel(1), QString("Periodic, 0 msec"));
  }

  void theProgramRunsAndWritesItsSettings() {
    // The real executable, as ./run diag starts it: settings beside it, a picture, a clean end.
    QTemporaryDir home;
    QString exe = home.filePath("bexdiag");
    QVERIFY(QFile::copy(BEXDIAG_EXE, exe));  // a link would be followed to the build folder
    QString picture = home.filePath("shot.png");
    // --screenshot writes the picture, --after gives 1500 ms before it is taken, and the tool then
    // exits 0.
    ChildProcess tool(exe.toStdString(), {"--screenshot", picture.toStdString(), "--after", "1500"},
                      ChildOptions::with({{"QT_QPA_PLATFORM", "offscreen"}}, Stream::discarded(), Stream::passed()));
    QCOMPARE(tool.finish(20s), 0);
    QVERIFY(QImage(picture).width() > 0);
    TIniFile ini(home.filePath("bexdiag.INI"));
    // A start without a settings file writes the defaults: refresh period 5000 and the test server
    // name.
    QCOMPARE(ini.ReadInteger("General", "Refresh Period", 0), 5000);
    QCOMPARE(ini.ReadString("General", "Test Server Name", ""), QString("bex_testserver"));
  }

  // A list that an error empties counts none; the name server's condition ends when it is back.
  void aListEmptiedByAnErrorCountsNone() {
    newMainForm();
    TListForm* list = waitForServerList();
    QVERIFY(list);
    // Panel 2 counts the items in the list.
    QTRY_COMPARE(list->Panel(2), QString("1 item(s)"));
    // With the name server stopped, the next request ends in an error.
    system.stopNameServer();
    list->RequestList();
    QTRY_VERIFY_WITH_TIMEOUT(list->Panel(0).endsWith(" Error"), 10000);
    // The error empties the list, so both the panel count and the form's server count drop to 0.
    QCOMPARE(list->Panel(2), QString("0 item(s)"));
    QCOMPARE(form->ServerCount(), 0);
    QVERIFY(form->Conditions().endsWith(" cannot be reached"));
    QVERIFY(system.startNameServer());
    // The comma runs a fresh RequestList before each retry until the name server answers again.
    QTRY_VERIFY_WITH_TIMEOUT((list->RequestList(), list->Panel(2) == "1 item(s)"), 15000);
    QCOMPARE(form->Conditions(), QString());
    // The condition is gone from panel 0 as well as from Conditions.
    QVERIFY(!form->StatusPanel(0).endsWith(" cannot be reached"));
  }

  // Last: stops the name server.
  void aMissingNameServerShowsAndRecovers() {
    // The name server is stopped before the form starts, so the first request already fails.
    system.stopNameServer();
    newMainForm("[List Form]\r\nData Access=2\r\n");
    TListForm* list = waitForServerList();
    QVERIFY(list);
    QTRY_VERIFY_WITH_TIMEOUT(list->Panel(0).endsWith(" Error"), 10000);
    // The list shows its red mark while the error lasts.
    QTRY_VERIFY(list->RedMarkShown());
    QCOMPARE(form->StatusPanel(0), "Name server 127.0.0.1:" + QString::number(system.port()) + " cannot be reached");
    QVERIFY(system.startNameServer());
    // The list recovers on its own, with no RequestList call from the test.
    QTRY_VERIFY_WITH_TIMEOUT(list->Items() == QStringList{"BIS_BNS@testnode"}, 15000);
    QTRY_VERIFY(!list->RedMarkShown());
    QCOMPARE(form->Conditions(), QString());  // said no longer once the name server is back
  }
};

// QTEST_MAIN supplies main, which creates the application and runs the slots. The moc include is
// needed because this Q_OBJECT class is declared in a .cpp file.
QTEST_MAIN(MainFormTest)
#include "MainFormTest.moc"
