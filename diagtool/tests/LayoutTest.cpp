// Every window kind as it opens, with this platform's fonts and with a large child font, in narrow
// tiles, against a real name server and test server; the pictures of the documentation come from here.
#include <QCoreApplication>
#include <QListView>
#include <QListWidget>
#include <QMdiArea>
#include <QAbstractScrollArea>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QStatusBar>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

#include <algorithm>

#include "StatusPanel.h"
#include "U_Data.h"
#include "U_comd.h"
#include "U_list.h"
#include "WindowTest.h"

namespace {

// Lets posted layout requests and geometry updates run.
void settle() {
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

// Every button of `bar` is shown inside it: none sits behind the overflow arrow.
bool showsEveryButton(const QToolBar* bar, QString* why) {
  for (const QToolButton* button : bar->findChildren<QToolButton*>(QString(), Qt::FindDirectChildrenOnly)) {
    if (button->objectName() == "qt_toolbar_ext_button") {
      if (button->isVisible()) return *why = "the overflow arrow shows", false;
      continue;
    }
    if (!button->isVisible() || !bar->rect().contains(button->geometry())) {
      return *why = "hidden: " + button->text() + button->toolTip(), false;
    }
  }
  return true;
}

// The panels of `bar`, left to right, lie inside it and apart; each draws its text whole or cut with
// "..." within its room.
bool panelsApart(const QStatusBar* bar, QString* why) {
  QList<TStatusPanel*> panels = bar->findChildren<TStatusPanel*>();
  std::sort(panels.begin(), panels.end(), [](auto* a, auto* b) { return a->x() < b->x(); });
  for (int i = 0; i < panels.size(); ++i) {
    const TStatusPanel* panel = panels[i];
    if (!bar->rect().contains(panel->geometry())) return *why = "outside: " + panel->text(), false;
    if (i > 0 && panels[i - 1]->geometry().right() >= panel->x()) return *why = "overlap: " + panel->text(), false;
    const QString shown = panel->ShownText();
    if (shown != panel->text() && !shown.endsWith("...")) return *why = "cut without dots: " + shown, false;
    if (panel->fontMetrics().horizontalAdvance(shown) > panel->contentsRect().width()) {
      return *why = "wider than its panel: " + shown, false;
    }
  }
  return !panels.isEmpty() || (*why = "no panels", false);
}

// Rows 0 to count-1 of `view` lie wholly in its viewport.
bool showsRows(const QAbstractItemView* view, int count) {
  for (int row = 0; row < count; ++row) {
    const QRect rect = view->visualRect(view->model()->index(row, 0));
    if (rect.isEmpty() || rect.bottom() > view->viewport()->height() || rect.top() < 0) return false;
  }
  return true;
}

#define VERIFY_WHY(check)           \
  do {                              \
    QString why;                    \
    QVERIFY2(check, qPrintable(why)); \
  } while (0)

}  // namespace

class LayoutTest : public WindowTest {
  Q_OBJECT

 private slots:
  void initTestCase() { QVERIFY(startSystem({0})); }
  void cleanup() { QVERIFY(dropMainForm()); }

  // Each window kind at the size it opens at: every button of its bars, four lines of a data memo,
  // status panels apart with the usual texts whole.
  void designedSizesShowEverything_data() {
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QString>("picture");
    QTest::newRow("platform font") << QByteArray() << "";
    QTest::newRow("14-point child font") << QByteArray("[General]\r\nFont Size=14\r\n") << "_14pt";
  }
  void designedSizesShowEverything() {
    QFETCH(QByteArray, ini);
    QFETCH(QString, picture);
    newIdleMainForm(ini);
    form->resize(1000, 760);

    auto* data = openChild<TDataForm>("TESTSERVER_0/LONG|L:4|", ChildKind::Data);
    QCOMPARE(data->size(), data->DefaultSize());
    QVERIFY(data->width() >= 343 && data->height() >= 140);
    QTRY_COMPARE(data->Lines().size(), 4);
    settle();
    VERIFY_WHY(showsEveryButton(data->FormatBar(), &why));
    QVERIFY(showsRows(data->MemoView(), 4));
    QVERIFY(!data->MemoView()->horizontalScrollBar()->isVisible());
    VERIFY_WHY(panelsApart(data->Status(), &why));
    SaveScreenshot(data, "bexdiag_data" + picture);

    auto* list = qobject_cast<TListForm*>(childCaptioned("BIS_BNS/SERVER_LIST"));
    QVERIFY(list);
    list->SetAccessMode(TAccessMode::Periodic);
    QTRY_VERIFY(!list->Panel(2).isEmpty());
    settle();
    VERIFY_WHY(panelsApart(list->Status(), &why));
    for (TStatusPanel* panel : list->Status()->findChildren<TStatusPanel*>()) {
      QCOMPARE(panel->ShownText(), panel->text());  // "Periodic, 5000 msec" and the others whole
    }
    SaveScreenshot(list, "bexdiag_list" + picture);

    auto* command = openChild<TComdForm>("TESTSERVER_0/CMD_LONG|L|CMD", ChildKind::Command);
    QCOMPARE(command->size(), command->DefaultSize());
    settle();
    VERIFY_WHY(showsEveryButton(command->FormatBar(), &why));
    QVERIFY(command->ExecuteButton()->isVisible());
    command->MemoEdit()->setPlainText("1 2 $10");
    SaveScreenshot(command, "bexdiag_command" + picture);
    SaveScreenshot(form.get(), "bexdiag_main" + picture);
  }

  // The memo's and the lists' hint has no short part: no tool tip, the long part in the status bar.
  void hintsWithoutAShortPartShowNoTip() {
    newIdleMainForm();
    auto* data = openChild<TDataForm>("TESTSERVER_0/LONG|L:4|", ChildKind::Data);
    auto* list = qobject_cast<TListForm*>(childCaptioned("BIS_BNS/SERVER_LIST"));
    QVERIFY(list);
    for (QWidget* widget : {static_cast<QWidget*>(data->MemoView()), static_cast<QWidget*>(list->List())}) {
      QVERIFY2(widget->toolTip().isEmpty(), qPrintable(widget->toolTip()));
      QCOMPARE(widget->statusTip(), QString("Right click to refresh"));
    }
    QCOMPARE(data->RefreshButton()->toolTip(), QString("Refresh (CTRL+R)"));
  }

  // Six windows side by side in the frame: narrow, their panels still apart, cut texts with "...".
  void tiledNarrowWindowsKeepTheirPanelsApart() {
    newIdleMainForm();
    openChild<TListForm>("TESTSERVER_0/SERVICE_LIST", ChildKind::List);
    openChild<TListForm>("BIS_BNS/NODE_LIST", ChildKind::List);
    auto* data = openChild<TDataForm>("TESTSERVER_0/LONG|L:4|", ChildKind::Data);
    openChild<TDataForm>("TESTSERVER_0/DOUBLE|D:2|", ChildKind::Data);
    openChild<TComdForm>("TESTSERVER_0/CMD_LONG|L|CMD", ChildKind::Command);
    QCOMPARE(form->Children().size(), 6);
    QTRY_COMPARE(data->Lines().size(), 4);
    // Narrower than tiling makes them (it keeps a usable width).
    const int narrow = form->MdiArea()->viewport()->width() / 6;
    int x = 0;
    for (TChildForm* child : form->Children()) {
      child->setGeometry(x, 0, narrow, form->MdiArea()->viewport()->height());
      x += narrow;
    }
    settle();
    bool someCut = false;
    for (TChildForm* child : form->Children()) {
      QStatusBar* bar = child->findChild<QStatusBar*>();
      if (!bar) continue;  // the command window has none
      VERIFY_WHY(panelsApart(bar, &why));
      for (TStatusPanel* panel : bar->findChildren<TStatusPanel*>()) someCut = someCut || panel->ShownText() != panel->text();
    }
    QVERIFY(someCut);  // the windows are narrow enough to cut some text
    SaveScreenshot(form.get(), "bexdiag_narrow");
  }

  // Seven windows tiled in a frame of 1024x768, either way: none is smaller than its usable size, and
  // in each the bars, the memo or list and the status bar lie apart inside it.
  void tilingKeepsEveryWindowUsable_data() {
    QTest::addColumn<bool>("stacked");
    QTest::newRow("horizontally") << true;
    QTest::newRow("vertically") << false;
  }
  void tilingKeepsEveryWindowUsable() {
    QFETCH(bool, stacked);
    newIdleMainForm();
    form->resize(1024, 768);
    openChild<TListForm>("TESTSERVER_0/SERVICE_LIST", ChildKind::List);
    openChild<TListForm>("BIS_BNS/NODE_LIST", ChildKind::List);
    auto* data = openChild<TDataForm>("TESTSERVER_0/LONG|L:4|", ChildKind::Data);
    openChild<TDataForm>("TESTSERVER_0/DOUBLE|D:2|", ChildKind::Data);
    openChild<TDataForm>("TESTSERVER_0/CHAR|C|", ChildKind::Data);
    openChild<TComdForm>("TESTSERVER_0/CMD_LONG|L|CMD", ChildKind::Command);
    QCOMPARE(form->Children().size(), 7);
    QTRY_COMPARE(data->Lines().size(), 4);
    if (stacked) form->TileHorizontallyExecute();
    else form->TileVerticallyExecute();
    settle();
    for (TChildForm* child : form->Children()) {
      const QString name = child->windowTitle();
      QVERIFY2(child->width() >= child->UsableSize().width() && child->height() >= child->UsableSize().height(),
               qPrintable(name));
      QList<QWidget*> blocks;
      for (QWidget* block : child->widget()->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (block->isVisible() && (qobject_cast<QToolBar*>(block) || qobject_cast<QAbstractScrollArea*>(block) ||
                                   qobject_cast<QStatusBar*>(block))) {
          blocks << block;
        }
      }
      QVERIFY2(blocks.size() >= 2, qPrintable(name));  // a list window has no tool bar
      for (QWidget* block : blocks) {
        QVERIFY2(child->widget()->rect().contains(block->geometry()), qPrintable(name + ": " + block->metaObject()->className()));
        QVERIFY2(block->height() >= block->minimumSizeHint().height(), qPrintable(name + ": " + block->metaObject()->className()));
        for (QWidget* other : blocks) {
          QVERIFY2(other == block || !other->geometry().intersects(block->geometry()), qPrintable(name));
        }
      }
    }
    if (stacked) SaveScreenshot(form.get(), "bexdiag_tiled");
  }

  // The memo's horizontal scroll bar shows only for a line wider than the memo, measured in the
  // font that draws it.
  void horizontalScrollBarOnlyForWiderLines_data() {
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("scrolls");
    const QByteArray longs("\xff\xff\xff\x7f\x00\x00\x00\x80\x01\x00\x00\x00\xfe\xff\xff\xff", 16);
    QTest::newRow("four longs") << QByteArray() << "TESTSERVER_0/LONG|L:4|" << longs << false;
    QTest::newRow("four longs, 14 points") << QByteArray("[General]\r\nFont Size=14\r\n") << "TESTSERVER_0/LONG|L:4|"
                                           << longs << false;
    QTest::newRow("a short text") << QByteArray() << "TESTSERVER_0/CHAR|C|" << QByteArray("short") << false;
    QTest::newRow("a long text") << QByteArray() << "TESTSERVER_0/CHAR|C|" << QByteArray(300, 'i') << true;
  }
  void horizontalScrollBarOnlyForWiderLines() {
    QFETCH(QByteArray, ini);
    QFETCH(QString, entry);
    QFETCH(QByteArray, bytes);
    QFETCH(bool, scrolls);
    newIdleMainForm(ini);
    auto* window = openChild<TDataForm>(entry, ChildKind::Data);
    QTRY_VERIFY(window->Panel(0).endsWith(" byte(s)"));
    deliver(window, bytes);
    settle();
    QListView* memo = window->MemoView();
    // The memo is redrawn at a bounded rate: a second delivery within its interval shows at its end.
    QTRY_COMPARE(memo->horizontalScrollBar()->isVisible(), scrolls);
    const int widest = QFontMetrics(memo->font()).horizontalAdvance(window->Lines().value(0));
    QCOMPARE(widest > memo->viewport()->width(), scrolls);
  }

  // The dump shows '.' for every byte that is not printable ASCII and is widened, in the memo's
  // font, to show its lines whole.
  void dumpCharactersAndWidthAtALargeFont() {
    newIdleMainForm("[General]\r\nFont Size=14\r\n");
    auto* window = openChild<TDataForm>("TESTSERVER_0/BIN|B:32|", ChildKind::Data);
    QTRY_VERIFY(window->Panel(0).endsWith(" byte(s)"));
    QByteArray bytes;
    for (int b = 0x78; b < 0xA8; ++b) bytes.append(static_cast<char>(b));
    deliver(window, bytes);
    const QStringList lines = window->Lines();
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines[0].section("| ", 1), QString("xyz{|}~......... |"));
    QCOMPARE(lines[1].section("| ", 1), QString("................ |"));
    QCOMPARE(lines[2].section("| ", 1), QString("................ |"));
    settle();
    QListView* memo = window->MemoView();
    QVERIFY(memo->sizeHintForColumn(0) <= memo->viewport()->width());
    QVERIFY(!memo->horizontalScrollBar()->isVisible());
    SaveScreenshot(window, "bexdiag_dump_14pt");
  }
};

QTEST_MAIN(LayoutTest)
#include "LayoutTest.moc"
