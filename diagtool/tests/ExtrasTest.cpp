// What the tool shows beyond its designed windows: typed fields, change marks, the history plot and
// the CSV export, each switched from the Misc menu and kept in the settings' section "Extras";
// against a real name server and test server.
#include <QAction>
#include <QFile>
#include <QListView>
#include <QListWidget>
#include <QTest>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "CsvExport.h"
#include "HistoryPlot.h"
#include "IniFile.h"
#include "MemoLines.h"
#include "U_Data.h"
#include "U_list.h"
#include "WindowTest.h"

namespace {

template <class T>
QByteArray bytesOf(std::initializer_list<T> values) {
  QByteArray bytes;
  for (T v : values) bytes.append(reinterpret_cast<const char*>(&v), sizeof v);
  return bytes;
}

const QByteArray AllExtras("[Extras]\r\nTyped Fields=1\r\nChange Marks=1\r\nHistory Plot=1\r\n");

}  // namespace

class ExtrasTest : public WindowTest {
  Q_OBJECT
  TDataForm* openSettled(const QString& entry) {
    auto* window = openChild<TDataForm>(entry, ChildKind::Data);
    if (!QTest::qWaitFor([window] { return !window->Panel(0).isEmpty(); }, 5000)) return nullptr;
    return window;
  }

 private slots:
  void initTestCase() { QVERIFY(startSystem({0})); }
  void cleanup() { QVERIFY(dropMainForm()); }

  void offByDefaultAndRememberedInTheirSection() {
    newMainForm();
    for (const char* name : {"TypedFields", "ChangeMarks", "HistoryPlot"}) {
      QVERIFY2(form->Action(name)->isCheckable() && !form->Action(name)->isChecked(), name);
    }
    QVERIFY(!form->Extras().TypedFields && !form->Extras().ChangeMarks && !form->Extras().History);
    form->Action("ChangeMarks")->trigger();
    form->Action("HistoryPlot")->trigger();
    QVERIFY(form->Extras().ChangeMarks && form->Extras().History && !form->Extras().TypedFields);
    form->SetTestServerName(dir.filePath("none"));  // closing would end this test's own test server
    form->close();
    TIniFile ini(iniPath);
    QCOMPARE(ini.ReadSection("Extras"), (QStringList{"Typed Fields", "Change Marks", "History Plot"}));
    QCOMPARE(ini.ReadBool("Extras", "Change Marks", false), true);
    QCOMPARE(ini.ReadBool("Extras", "Typed Fields", true), false);
    form = std::make_unique<TMainForm>(iniPath);
    QVERIFY(form->Extras().ChangeMarks && form->Extras().History && !form->Extras().TypedFields);
    QVERIFY(form->Action("HistoryPlot")->isChecked());
  }

  // The test server's record of mixed fields, field by field.
  void theTestServersRecordShowsFieldByField() {
    newIdleMainForm(AllExtras);
    TDataForm* window = openSettled("TESTSERVER_0/RECORD|L:2;F:1;D:1;S:2;C:16|");
    QVERIFY(window);
    QVERIFY2(window->Panel(0).endsWith(" byte(s)"), qPrintable(window->Panel(0)));
    // Read until the server's tick is past 0, so that the values differ.
    QTRY_VERIFY_WITH_TIMEOUT((window->RequestData(), window->Lines().value(0, "Long[2]: 0 0") != "Long[2]: 0 0"), 5000);
    const QStringList lines = window->Lines();
    QCOMPARE(lines.size(), 5);
    const qint64 k = lines[0].section(' ', 1, 1).toLongLong();
    QCOMPARE(lines[0], QString("Long[2]: %1 %2").arg(k).arg(-k));
    QVERIFY2(lines[1].startsWith("Float: "), qPrintable(lines[1]));
    QVERIFY2(lines[2].startsWith("Dbl: "), qPrintable(lines[2]));
    QCOMPARE(lines[3], QString("Short[2]: %1 0").arg(k));
    QCOMPARE(lines[4], QString("Char[16]: tick %1").arg(k));
    QVERIFY(window->History());  // its numbers are plotted
    window->History()->Flush();
    SaveScreenshot(window, "bexdiag_typed");
  }

  // Scripted deliveries against the format text of the entry: field by field where the fields take
  // the bytes exactly, otherwise a note and the chosen format; with typed fields off, the format.
  void typedFieldsOrTheChosenFormat_data() {
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("lines");
    const QByteArray typedOn("[Extras]\r\nTyped Fields=1\r\n");
    const QByteArray record = bytesOf<std::int32_t>({7, -7}) + bytesOf<float>({0.5f});
    QTest::newRow("fits") << typedOn << "S/X|L:2;F:1|" << record << QStringList{"Long[2]: 7 -7", "Float: 0.5"};
    QTest::newRow("rest") << typedOn << "S/X|S:1;B|" << QByteArray("\x01\x00\xAB\xCD", 4)
                          << QStringList{"Short: 1", "Bin[2]: AB CD"};
    QTest::newRow("too short")
        << typedOn << "S/X|L:2;F:1|" << record.left(8)
        << QStringList{"Format L:2;F:1 does not fit: the fields need more than the 8 bytes delivered", "00000007 : 7",
                       "FFFFFFF9 : -7"};
    QTest::newRow("too long")
        << typedOn << "S/X|L:2;F:1|" << record + bytesOf<std::int32_t>({1})
        << QStringList{"Format L:2;F:1 does not fit: the fields take 12 of the 16 bytes delivered", "00000007 : 7",
                       "FFFFFFF9 : -7", "3F000000 : 1056964608", "00000001 : 1"};
    QTest::newRow("typed fields off") << QByteArray() << "S/X|L:2;F:1|" << record
                                      << QStringList{"00000007 : 7", "FFFFFFF9 : -7", "3F000000 : 1056964608"};
    QTest::newRow("one part is no typed text") << typedOn << "S/X|L:2|" << bytesOf<std::int32_t>({7})
                                               << QStringList{"00000007 : 7"};
  }
  void typedFieldsOrTheChosenFormat() {
    QFETCH(QByteArray, ini);
    QFETCH(QString, entry);
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, lines);
    newIdleMainForm(ini);
    TDataForm* window = openSettled(entry);  // nobody serves S/X: an error first
    QVERIFY(window);
    deliver(window, bytes);
    QCOMPARE(window->Lines(), lines);
  }

  void changedValuesAreMarkedUntilTheNextDelivery() {
    newIdleMainForm("[Extras]\r\nChange Marks=1\r\n");
    TDataForm* window = openSettled("S/X|L:4|");
    QVERIFY(window);
    const TMemoLines* memo = window->MemoModel();
    auto marked = [memo] {
      QList<int> rows;
      for (int row = 0; row < memo->rowCount(); ++row) {
        if (memo->Changed(row)) rows << row;
        const bool red = memo->data(memo->index(row), Qt::ForegroundRole).value<QBrush>().color() ==
                         TMemoLines::ChangedColor;
        if (red != memo->Changed(row)) return QList<int>{-1};  // drawn as marked
      }
      return rows;
    };
    deliver(window, bytesOf<std::int32_t>({1, 2, 3, 4}));
    QCOMPARE(marked(), QList<int>{});  // nothing to compare with
    deliver(window, bytesOf<std::int32_t>({1, 5, 3, 6}));
    QCOMPARE(marked(), (QList<int>{1, 3}));
    SaveScreenshot(window, "bexdiag_marks");
    deliver(window, bytesOf<std::int32_t>({1, 5, 3, 6, 9}));
    QCOMPARE(marked(), QList<int>{4});  // a new line counts as changed
    deliver(window, bytesOf<std::int32_t>({1, 5, 3, 6, 9}));
    QCOMPARE(marked(), QList<int>{});
    deliver(window, QByteArray(NoLinkMarker, NoLinkMarkerSize), true);
    deliver(window, bytesOf<std::int32_t>({2, 5, 3, 6, 9}));
    QCOMPARE(marked(), QList<int>{});  // after an error there is nothing to compare with
    form->Action("ChangeMarks")->trigger();  // off
    deliver(window, bytesOf<std::int32_t>({3, 5, 3, 6, 9}));
    QCOMPARE(marked(), QList<int>{});
  }

  // After N deliveries the plot has one series per value with N points, in time order.
  void thePlotFollowsTheDeliveries() {
    newIdleMainForm("[Extras]\r\nHistory Plot=1\r\n");
    TDataForm* window = openSettled("S/X|L:2|");
    QVERIFY(window);
    QVERIFY(!window->History());  // nothing numeric yet
    const int n = 60;
    for (int i = 0; i < n; ++i) {
      deliver(window, bytesOf<std::int32_t>({i, static_cast<std::int32_t>(100 * std::sin(i / 6.0))}));
      QTest::qWait(2);  // time passes between deliveries, as it does for a service
    }
    THistoryPlot* plot = window->History();
    QVERIFY(plot && plot->isVisible());
    plot->Flush();
    QCOMPARE(plot->SeriesCount(), 2);
    const QList<QPointF> first = plot->Points(0), second = plot->Points(1);
    QCOMPARE(first.size(), n);
    QCOMPARE(second.size(), n);
    for (int i = 0; i < n; ++i) {
      QCOMPARE(first[i].y(), double(i));
      QCOMPARE(second[i].y(), double(static_cast<std::int32_t>(100 * std::sin(i / 6.0))));
      if (i > 0) QVERIFY(first[i].x() >= first[i - 1].x());
    }
    QVERIFY(first.last().x() > first.first().x());
    SaveScreenshot(window, "bexdiag_history");
    // Text has no plot.
    window->ToolButtonClick(1);
    deliver(window, "text");
    QVERIFY(window->History()->isHidden());
  }

  void keepsTheLastDeliveriesOnly() {
    newIdleMainForm("[Extras]\r\nHistory Plot=1\r\n");
    TDataForm* window = openSettled("S/X|L:1|");
    QVERIFY(window);
    for (int i = 0; i < THistoryPlot::KeptDeliveries + 50; ++i) deliver(window, bytesOf<std::int32_t>({i}));
    window->History()->Flush();
    const QList<QPointF> points = window->History()->Points(0);
    QCOMPARE(points.size(), THistoryPlot::KeptDeliveries);
    QCOMPARE(points.first().y(), 50.0);
  }

  // Exported, then read back: time, service and the values.
  void csvExportReadsBack() {
    newIdleMainForm();
    TDataForm* window = openSettled("S/X|L:3|");
    QVERIFY(window);
    deliver(window, bytesOf<std::int32_t>({42, -1, 7}));
    const QString path = dir.filePath("data.csv");
    QString error;
    QVERIFY2(form->ExportCsv(window, path, &error), qPrintable(error));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QStringList> rows = Csv::Rows(QString::fromUtf8(file.readAll()));
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows[0], (QStringList{"time", "service", "value 1", "value 2", "value 3"}));
    QCOMPARE(rows[1].mid(1), (QStringList{"S/X", "42", "-1", "7"}));
    QVERIFY2(QDateTime::fromString(rows[1][0], Qt::ISODateWithMs).isValid(), qPrintable(rows[1][0]));

    window->ToolButtonClick(1);
    deliver(window, "a,b \"quoted\"\r\nsecond");
    QVERIFY(form->ExportCsv(window, path, &error));
    file.close();  // the export replaced the file
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QStringList> text = Csv::Rows(QString::fromUtf8(file.readAll()));
    QCOMPARE(text[1].mid(1), (QStringList{"S/X", "a,b \"quoted\"", "second"}));

    auto* list = qobject_cast<TListForm*>(childCaptioned("BIS_BNS/SERVER_LIST"));
    QVERIFY(list);
    QTRY_COMPARE(list->Items().size(), 2);
    QVERIFY(form->ExportCsv(list, path, &error));
    file.close();
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QStringList> servers = Csv::Rows(QString::fromUtf8(file.readAll()));
    QCOMPARE(servers.size(), 3);
    QCOMPARE(servers[0], (QStringList{"time", "service", "value"}));
    for (int i = 0; i < 2; ++i) QCOMPARE(servers[i + 1].mid(1), (QStringList{"BIS_BNS/SERVER_LIST", list->Items()[i]}));
  }

  void aFolderThatIsNotThereIsSaid() {
    newIdleMainForm();
    TDataForm* window = openSettled("S/X|L:1|");
    QString error;
    QVERIFY(!form->ExportCsv(window, dir.filePath("no/such/folder/x.csv"), &error));
    QVERIFY(!error.isEmpty());
  }
};

QTEST_MAIN(ExtrasTest)
#include "ExtrasTest.moc"
