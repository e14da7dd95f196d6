// The main window: actions, settings, test servers, against a real name server.
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QInputDialog>
#include <QLineEdit>
#include <QMdiArea>
#include <QMenuBar>
#include <QTimer>
#include <QMessageBox>
#include <QStatusTipEvent>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include "TestServers.h"
#include "U_list.h"
#include "WindowTest.h"

class MainFormTest : public WindowTest {
  Q_OBJECT
  TListForm* child(const QString& caption) { return qobject_cast<TListForm*>(childCaptioned(caption)); }
  TListForm* waitForServerList() {
    (void)QTest::qWaitFor([&] { return child("BIS_BNS/SERVER_LIST") != nullptr; }, 5000);
    return child("BIS_BNS/SERVER_LIST");
  }

 private slots:
  void initTestCase() { QVERIFY(startSystem({})); }
  void cleanup() {
    if (form) form->close();  // also closes any test server that a failed test left running
    form.reset();
  }

  void dataActionsFollowTheActiveWindow() {
    newMainForm();
    for (const char* name : {"Subscribe", "Periodic", "Disconnect", "CloseAll"})
      QVERIFY2(!form->Action(name)->isEnabled(), name);
    QVERIFY(waitForServerList());
    QTRY_VERIFY(form->Action("Subscribe")->isEnabled());
    QVERIFY(form->Action("CloseAll")->isEnabled());
    QCOMPARE(form->windowTitle(), QString("Bex Diagnostics Tool  v1.0"));
  }

  void hintsShowTheirLongPart() {
    newMainForm();
    form->Action("NewServerList")->showStatusText(form.get());
    QCOMPARE(form->StatusPanel(0), QString("Creates list of available servers"));
    QCOMPARE(form->Action("NewServerList")->toolTip(), QString("Servers"));
    form->Action("Disconnect")->showStatusText(form.get());
    QCOMPARE(form->StatusPanel(0), QString("Disconnects from Service"));
    QCOMPARE(form->Action("Disconnect")->toolTip(), QString("Risconnect"));
    QCOMPARE(form->StatusPanel(1), QString("BIS_BNS"));
  }

  void menusInTheirOrder() {
    newMainForm();
    QStringList menus;
    for (QAction* a : form->Menus()->actions()) menus << a->text();
    QCOMPARE(menus, (QStringList{"&Bex", "&Edit", "&Data Access", "&Windos", "&Misc"}));
    QStringList bex;
    for (QAction* a : form->Menus()->actions()[0]->menu()->actions()) bex << (a->isSeparator() ? "-" : a->text());
    QCOMPARE(bex, (QStringList{"Server List", "Service List", "Client List", "All Serviceses List", "All NodeList",
                               "Execute BNS Query", "-", "Exit"}));
    QStringList misc;
    for (QAction* a : form->Menus()->actions()[4]->menu()->actions()) misc << (a->isSeparator() ? "-" : a->text());
    QCOMPARE(misc, (QStringList{"Hide Server Private Info", "-", "Sorted", "-", "Take As Default", "-", "Set Font",
                                "Restore Default Font", "-", "Set Refresh Period"}));
    QVERIFY(form->Menus()->actions()[4]->menu()->actions()[0]->isChecked());
  }

  void serversTwiceLeavesOneWindowReadAgain() {
    newMainForm();
    TListForm* list = waitForServerList();
    QVERIFY(list);
    QTRY_COMPARE(list->Items(), QStringList{"BIS_BNS@testnode"});
    form->NewClientListExecute();
    int size = 1;
    list->DataReceived("", &size, false);
    form->Action("NewServerList")->trigger();
    QCOMPARE(captions(), (QStringList{"BIS_BNS/SERVER_LIST", "BIS_BNS/CLIENT_LIST"}));
    QCOMPARE(form->MdiArea()->activeSubWindow(), list);
    QTRY_COMPARE(list->Items(), QStringList{"BIS_BNS@testnode"});
  }

  void servicesBeforeAChoiceAreTheNameServers() {
    newMainForm();
    form->Action("NewServiceList")->trigger();
    QVERIFY(child("BIS_BNS/SERVICE_LIST"));
    QTRY_VERIFY(child("BIS_BNS/SERVICE_LIST")->Items().contains("BIS_BNS/SERVER_LIST|C|"));
  }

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
    AnswerModal(
        [&question](QWidget* dialog) {
          auto* box = qobject_cast<QMessageBox*>(dialog);
          if (box) question = box->text();
          if (box) box->button(QMessageBox::No)->click();
        },
        &shown, asks ? 5000 : 300);
    form->QueryExecute();
    QTest::qWait(asks ? 0 : 400);
    QCOMPARE(shown, asks);
    if (asks) QCOMPARE(question, QString("This could take long time! Continue?"));
    QCOMPARE(child("BIS_BNS/SERVICE_INFO/RpcOut") != nullptr, !asks);
  }

  void queryAnswerIsAServiceList() {
    QVERIFY(system.startTestServer(5));
    newMainForm();
    QVERIFY(waitForServerList());
    form->QueryEdit()->setText("TESTSERVER_5/CMD_?ONG");
    QTest::keyClick(form->QueryEdit(), Qt::Key_Return);
    QVERIFY(child("BIS_BNS/SERVICE_INFO/RpcOut"));
    TListForm* answer = child("BIS_BNS/SERVICE_INFO/RpcOut");
    QTRY_COMPARE(answer->Items(), (QStringList{"TESTSERVER_5/CMD_LONG|L|CMD"}));
    form->QueryEdit()->setText("TESTSERVER_5/*");
    form->Action("Query")->trigger();
    QTRY_VERIFY(answer->Items().size() > 20);
    QCOMPARE(form->Children().size(), 2);
    SaveScreenshot(form.get(), "bexdiag_query");
    system.stopTestServer(5);
  }

  void takeAsDefaultWritesTheActiveListsSettings() {
    newMainForm();
    TListForm* list = waitForServerList();
    QVERIFY(list);
    form->Action("Periodic")->trigger();
    QCOMPARE(list->Panel(1), QString("Periodic, 5000 msec"));
    list->resize(400, 300);
    form->Action("TakeAsDefault")->trigger();
    TIniFile written(iniPath);
    QCOMPARE(written.ReadInteger("List Form", "Data Access", -1), 1);
    QCOMPARE(written.ReadInteger("List Form", "Width", -1), 400);
    QCOMPARE(written.ReadInteger("List Form", "Height", -1), 300);
    form->NewClientListExecute();
    TListForm* clients = child("BIS_BNS/CLIENT_LIST");
    QCOMPARE(clients->Panel(1), QString("Periodic, 5000 msec"));
    QCOMPARE(clients->size(), QSize(400, 300));
  }

  void takeAsDefaultWithoutActiveWindowWritesNothing() {
    newMainForm();
    QVERIFY(form->Children().isEmpty());  // before the first idle moment: no window, none active
    form->TakeAsDefaultExecute();
    QVERIFY(TIniFile(iniPath).ReadSection("List Form").isEmpty());
  }

  void refreshPeriodBox_data() {
    QTest::addColumn<QString>("answer");
    QTest::addColumn<int>("period");
    QTest::newRow("500 becomes 1000") << "500" << 1000;
    QTest::newRow("2000") << "2000" << 2000;
    QTest::newRow("text is ignored") << "fast" << 5000;
  }
  void refreshPeriodBox() {
    QFETCH(QString, answer);
    QFETCH(int, period);
    newMainForm();
    TListForm* list = waitForServerList();
    list->SetAccessMode(TAccessMode::Periodic);
    QString caption, prompt;
    AnswerModal([&](QWidget* dialog) {
      auto* box = qobject_cast<QInputDialog*>(dialog);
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
    QCOMPARE(list->Timer()->interval(), period);
    QCOMPARE(list->Panel(1), "Periodic, changed to " + QString::number(period));
  }

  void closeAllKeepsServerAndNodeLists() {
    newMainForm();
    QVERIFY(waitForServerList());
    form->AllNodeListExecute();
    form->NewClientListExecute();
    form->QueryEdit()->setText("nothing");
    form->QueryExecute();
    TListForm* query = child("BIS_BNS/SERVICE_INFO/RpcOut");
    form->Action("CloseAll")->trigger();
    QTRY_COMPARE(captions(),
                 (QStringList{"BIS_BNS/SERVER_LIST", "BIS_BNS/NODE_LIST", "BIS_BNS/SERVICE_INFO/RpcOut"}));
    QVERIFY(query->isMinimized());
  }

  void copyPutsTheItemsOnTheClipboard() {
    newMainForm();
    TListForm* list = waitForServerList();
    QTRY_COMPARE(list->Items(), QStringList{"BIS_BNS@testnode"});
    form->Action("CopyToClipboard")->trigger();
    QCOMPARE(QApplication::clipboard()->text(), QString("BIS_BNS@testnode\r\n"));
  }

  void hideAndSortedButtons() {
    newMainForm();
    QVERIFY(form->HideButton()->isChecked());
    form->HideButton()->click();
    QVERIFY(!form->HidePrivate());
    QVERIFY(!form->HideButton()->isChecked());
    form->SortedButton()->click();
    QVERIFY(form->Sorted());
    QAction* sortedItem = form->Menus()->actions()[4]->menu()->actions()[2];
    sortedItem->trigger();  // the menu item reads the button, which it does not press
    QVERIFY(form->Sorted());
  }

  void settingsAreWrittenAtCloseAndReadAtStart() {
    newMainForm("; kept\r\n[Server Private Info]\r\nSECRET=\r\n");
    form->setGeometry(50, 60, 700, 500);
    AnswerModal([](QWidget* dialog) {
      auto* box = qobject_cast<QInputDialog*>(dialog);
      if (box) box->setTextValue("2500");
      box ? box->accept() : (void)dialog->close();
    });
    form->Action("SetRefreshPeriod")->trigger();
    form->SortedButton()->click();
    form->HideButton()->click();
    form->close();
    TIniFile ini(iniPath);
    QCOMPARE(ini.ReadInteger("General", "Width", 0), 700);
    QCOMPARE(ini.ReadInteger("General", "Refresh Period", 0), 2500);
    QCOMPARE(ini.ReadBool("General", "Sorted", false), true);
    QCOMPARE(ini.ReadBool("General", "Hide Private Info", true), false);
    QCOMPARE(ini.ReadString("General", "Test Server Name", ""), QString("bex_testserver"));
    QVERIFY(!ini.ReadString("General", "Font Name", "").isEmpty());
    QCOMPARE(ini.ReadSection("Server Private Info"), QStringList{"SECRET"});

    QString path = iniPath;
    form.reset();
    form = std::make_unique<TMainForm>(path);
    QCOMPARE(form->geometry().size(), QSize(700, 500));
    QCOMPARE(form->RefreshPeriod(), 2500);
    QVERIFY(form->Sorted());
    QVERIFY(form->SortedButton()->isChecked());
    QVERIFY(!form->HidePrivate());
    QCOMPARE(form->PrivateInfo(), QStringList{"SECRET"});
  }

  void testServersGetNumbersAndCloseWithTheTool() {
    newMainForm();
    QCOMPARE(form->TestServerName(), QString("bex_testserver"));  // found beside the executable
    form->Action("TestServerStart")->trigger();
    form->Action("TestServerStart")->trigger();
    QCOMPARE(form->TestServerCount(), 2);
    TListForm* list = waitForServerList();
    QTRY_VERIFY_WITH_TIMEOUT((list->RequestList(), list->Items().size() == 3), 10000);
    QVERIFY(list->Items()[1].startsWith("TESTSERVER_0@"));
    QVERIFY(list->Items()[2].startsWith("TESTSERVER_1@"));
    QCOMPARE(TestServers::Find(form->TestServerName()).size(), size_t(2));
    form->close();
    QVERIFY(TestServers::Find(form->TestServerName()).empty());
  }

  void aFailedStartOffersTheDialog() {
    newMainForm();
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
          QMetaObject::invokeMethod(files, "done", Qt::QueuedConnection, Q_ARG(int, QDialog::Accepted));
        },
        &shown);
    form->TestServerStartExecute();
    QVERIFY(shown);
    QCOMPARE(title, QString("Test Server Filename"));
    QCOMPARE(form->TestServerName(), QString(BEX_TESTSERVER_EXE));
    TListForm* list = waitForServerList();
    QTRY_VERIFY_WITH_TIMEOUT((list->RequestList(), list->Items().size() == 2), 10000);
    QVERIFY(list->Items()[1].startsWith("TESTSERVER_1@"));  // the increased number
    form->close();
    QVERIFY(TestServers::Find(BEX_TESTSERVER_EXE).empty());
  }

  void anySettingsContentStarts() {
    newMainForm("[General]\r\nWidth=-5\r\nHeight=abc\r\nRefresh Period=0\r\nFont Size=99999\r\n"
                "Font Name=\x01\xff\r\n[List Form]\r\nWidth=0\r\nData Access=7\r\n[Server Private Info]\r\n=x\r\n");
    QCOMPARE(form->geometry().size(), QSize(870, 640));
    QCOMPARE(form->RefreshPeriod(), 0);  // used unchanged
    TListForm* list = waitForServerList();
    QVERIFY(list);
    QCOMPARE(list->size(), QSize(360, 241));
    list->SetAccessMode(TAccessMode::Periodic);
    QVERIFY(!list->Timer()->isActive());  // a period of 0 never ticks
    QCOMPARE(list->Panel(1), QString("Periodic, 0 msec"));
  }

  void theProgramRunsAndWritesItsSettings() {
    // The real executable, as ./run diag starts it: settings beside it, a picture, a clean end.
    QTemporaryDir home;
    QString exe = home.filePath("bexdiag");
    QVERIFY(QFile::copy(BEXDIAG_EXE, exe));  // a link would be followed to the build folder
    QProcess tool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    tool.setProcessEnvironment(env);
    QString picture = home.filePath("shot.png");
    tool.start(exe, {"--screenshot", picture, "--after", "1500"});
    QVERIFY(tool.waitForFinished(20000));
    QCOMPARE(tool.exitCode(), 0);
    QVERIFY(QImage(picture).width() > 0);
    TIniFile ini(home.filePath("bexdiag.INI"));
    QCOMPARE(ini.ReadInteger("General", "Refresh Period", 0), 5000);
    QCOMPARE(ini.ReadString("General", "Test Server Name", ""), QString("bex_testserver"));
  }

  // Last: stops the name server.
  void aMissingNameServerShowsAndRecovers() {
    system.stopNameServer();
    newMainForm("[List Form]\r\nData Access=2\r\n");
    TListForm* list = waitForServerList();
    QVERIFY(list);
    QTRY_VERIFY_WITH_TIMEOUT(list->Panel(0).endsWith(" Error"), 10000);
    QTRY_VERIFY(list->RedMarkShown());
    QVERIFY(system.startNameServer());
    QTRY_VERIFY_WITH_TIMEOUT(list->Items() == QStringList{"BIS_BNS@testnode"}, 15000);
    QTRY_VERIFY(!list->RedMarkShown());
  }
};

QTEST_MAIN(MainFormTest)
#include "MainFormTest.moc"
