// What the tool shows beyond its designed windows: typed fields, change marks, the history plot and
// the CSV export, each switched from the Misc menu and kept in the settings' section "Extras";
// against a real name server and test server.
#include <QAction>
#include <QFile>
#include <QListView>
#include <QListWidget>
#include <QMdiArea>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTest>
#include <QValueAxis>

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
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    SaveScreenshot(window, "bexdiag_typed");
  }

  // At the size it opens at, a record shows every one of its fields.
  void aRecordOpensWithEveryFieldShown() {
    newIdleMainForm("[Extras]\r\nTyped Fields=1\r\n");
    TDataForm* window = openSettled("TESTSERVER_0/RECORD|L:2;F:1;D:1;S:2;C:16|");
    QVERIFY(window);
    QTRY_COMPARE(window->Lines().size(), 5);
    QListView* memo = window->MemoView();
    QCOMPARE(memo->verticalScrollBar()->maximum(), 0);  // nothing to scroll to
    const QRect last = memo->visualRect(window->MemoModel()->index(4));
    QVERIFY2(memo->viewport()->rect().contains(last), "the fifth field is cut");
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
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();  // the chart lays itself out
    SaveScreenshot(window, "bexdiag_history");
    // Text has no plot.
    window->ToolButtonClick(1);
    deliver(window, "text");
    QVERIFY(window->History()->isHidden());
  }

  // Each value named in the legend after its field; values of very different sizes each fill the
  // normalised plot; a value hidden by its legend entry is not drawn; round ticks.
  void theLegendNamesTheFieldsAndHidesThem() {
    newIdleMainForm(AllExtras);
    TDataForm* window = openSettled("S/X|L:1;F:1;D:1|");
    QVERIFY(window);
    for (int i = 0; i < 20; ++i) {
      const std::int32_t big = 1000 * i + 2370520;
      const float wave = static_cast<float>(std::sin(i / 10.0));
      QByteArray bytes = bytesOf<std::int32_t>({big}) + bytesOf<float>({wave}) + bytesOf<double>({42.0});
      deliver(window, bytes);
      QTest::qWait(2);  // time passes between deliveries, as it does for a service
    }
    THistoryPlot* plot = window->History();
    QVERIFY(plot);
    plot->Flush();
    QCOMPARE(plot->SeriesCount(), 3);
    QCOMPARE((QStringList{plot->Name(0), plot->Name(1), plot->Name(2)}), (QStringList{"Long", "Float", "Dbl"}));
    QVERIFY(plot->Normalised());
    QCOMPARE(plot->LegendText(0), QString("Long  2.37M \u2026 2.39M"));
    QVERIFY2(plot->LegendText(1).startsWith("Float  0 \u2026 0.9"), qPrintable(plot->LegendText(1)));
    QCOMPARE(plot->LegendText(2), QString("Dbl  42 \u2026 42"));
    QCOMPARE(plot->AxisY()->min(), 0.0);
    QCOMPARE(plot->AxisY()->max(), 100.0);
    // Round ticks: the axis' ends are multiples of its tick step.
    const double step = (plot->AxisX()->max() - plot->AxisX()->min()) / (plot->AxisX()->tickCount() - 1);
    const double base = std::pow(10.0, std::floor(std::log10(step)));
    QVERIFY2(std::fabs(std::remainder(step / base, 0.5)) < 1e-6, qPrintable(QString::number(step)));
    QVERIFY2(std::fabs(std::remainder(plot->AxisX()->min() / step, 1.0)) < 1e-6, qPrintable(QString::number(plot->AxisX()->min())));
    plot->SetSeriesShown(1, false);
    QVERIFY(!plot->SeriesShown(1) && plot->SeriesShown(0));
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    SaveScreenshot(window, "bexdiag_history_legend");
    plot->SetNormalised(false);
    QVERIFY(plot->AxisY()->max() >= 2370520 + 19000);
  }

  // A failed delivery breaks the lines (the memo is emptied, the plot keeps its history); a value seen
  // once between gaps is a point.
  void gapsAndSinglePoints() {
    newIdleMainForm("[Extras]\r\nHistory Plot=1\r\n");
    TDataForm* window = openSettled("S/X|L:1|");
    QVERIFY(window);
    deliver(window, bytesOf<std::int32_t>({5}));
    THistoryPlot* plot = window->History();
    QVERIFY(plot);
    plot->Flush();
    QCOMPARE(plot->SinglePoints(0), 1);  // a single reading shows
    QCOMPARE(plot->Segments(0), 0);
    deliver(window, bytesOf<std::int32_t>({6}));
    deliver(window, bytesOf<std::int32_t>({7}));
    deliver(window, QByteArray(NoLinkMarker, NoLinkMarkerSize), true);
    QVERIFY(window->Lines().isEmpty());
    QVERIFY(plot->isVisible());
    deliver(window, bytesOf<std::int32_t>({8}));
    deliver(window, bytesOf<std::int32_t>({9}));
    deliver(window, QByteArray(NoLinkMarker, NoLinkMarkerSize), true);
    deliver(window, bytesOf<std::int32_t>({10}));
    plot->Flush();
    QCOMPARE(plot->Segments(0), 2);      // 5 6 7 | 8 9 | 10
    QCOMPARE(plot->SinglePoints(0), 1);  // 10
    QCOMPARE(plot->Points(0).size(), 6);
  }

  // The plot's history as CSV: a column per value named after it, times with their zone, a failed
  // delivery as a row without values.
  void csvOfThePlotsHistory() {
    newIdleMainForm(AllExtras);
    TDataForm* window = openSettled("S/X|L:2;S:1|");
    QVERIFY(window);
    deliver(window, bytesOf<std::int32_t>({1, -1}) + bytesOf<std::uint16_t>({7}));
    deliver(window, QByteArray(NoLinkMarker, NoLinkMarkerSize), true);
    deliver(window, bytesOf<std::int32_t>({2, -2}) + bytesOf<std::uint16_t>({8}));
    const QString path = dir.filePath("history.csv");
    QString error;
    QVERIFY2(form->ExportCsv(window, path, &error), qPrintable(error));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QStringList> rows = Csv::Rows(QString::fromUtf8(file.readAll()));
    QVERIFY2(rows.size() == 4, qPrintable(Csv::Text(rows)));
    QCOMPARE(rows[0], (QStringList{"time", "Long[0]", "Long[1]", "Short"}));
    QCOMPARE(rows[1].mid(1), (QStringList{"1", "-1", "7"}));
    QCOMPARE(rows[2].mid(1), (QStringList{"", "", ""}));
    QCOMPARE(rows[3].mid(1), (QStringList{"2", "-2", "8"}));
    for (int i = 1; i < 4; ++i) {
      const QDateTime at = QDateTime::fromString(rows[i][0], Qt::ISODateWithMs);
      QVERIFY2(at.isValid() && at.timeSpec() != Qt::LocalTime, qPrintable(rows[i][0]));
      QVERIFY2(QRegularExpression("(Z|[+-]\\d\\d:\\d\\d)$").match(rows[i][0]).hasMatch(), qPrintable(rows[i][0]));
    }
  }

  // Turned on in a window near the bottom of the frame, the plot keeps the window inside the frame.
  void thePlotKeepsTheWindowInsideTheFrame() {
    newIdleMainForm("[Extras]\r\nHistory Plot=1\r\n");
    TDataForm* window = openSettled("S/X|L:2|");
    QVERIFY(window);
    const QRect frame = form->MdiArea()->viewport()->rect();
    window->move(window->x(), frame.bottom() - window->height() - 10);
    deliver(window, bytesOf<std::int32_t>({1, 2}));
    QVERIFY(window->History() && window->History()->isVisible());
    QVERIFY2(frame.contains(window->geometry()), "the window reaches beyond the frame");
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

  // The last delivery of a typed record: a column per value named after its field, arrays split.
  void csvOfATypedRecordNamesItsFields() {
    newIdleMainForm("[Extras]\r\nTyped Fields=1\r\n");
    TDataForm* window = openSettled("S/X|L:2;F:1;C:4|");
    QVERIFY(window);
    deliver(window, bytesOf<std::int32_t>({5, -5}) + bytesOf<float>({0.5f}) + QByteArray("ab\0\0", 4));
    const QString path = dir.filePath("record.csv");
    QString error;
    QVERIFY2(form->ExportCsv(window, path, &error), qPrintable(error));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QStringList> rows = Csv::Rows(QString::fromUtf8(file.readAll()));
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows[0], (QStringList{"time", "service", "Long[0]", "Long[1]", "Float", "Char"}));
    QCOMPARE(rows[1].mid(1), (QStringList{"S/X", "5", "-5", "0.5", "ab"}));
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
