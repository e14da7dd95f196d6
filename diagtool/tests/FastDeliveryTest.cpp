// A data window following a service that changes faster than a person reads, against a real name
// server and a server of this process: the memo shows the latest lines and is never blank between.
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QListView>
#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "Bex.h"
#include "MemoLines.h"
#include "U_Data.h"
#include "WindowTest.h"
#include "bexServer.h"

namespace {

// Whether `image` shows any text: a pixel much darker than the memo's background.
bool showsText(const QImage& image) {
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (qGray(image.pixel(x, y)) < 96) return true;
    }
  }
  return false;
}

// What the screen shows of `widget`: the last picture the window system was given, as a person
// sees it (a grab of the widget would draw it anew).
QImage onScreen(QWidget* widget) {
  QWidget* top = widget->window();
  const QPoint at = widget->mapTo(top, QPoint(0, 0));
  const QImage window = top->screen()->grabWindow(top->winId()).toImage();
  return window.copy(QRect(at, widget->size()));
}

// A server of this process with one service that changes `perSecond` times a second on a thread of
// its own, each time its first bytes counting up in decimal digits (readable in every format).
class FastServer {
 public:
  FastServer(quint16 nameServerPort, const std::string& format, std::size_t size, int perSecond) {
    bex::ServerOptions options;
    options.name = "FASTTEST";
    options.nameServer = {"127.0.0.1", nameServerPort};
    options.listenAddress = "127.0.0.1";
    FServer = std::make_unique<bex::Server>(options);
    FService = FServer->addInfoService("BIG", format);
    FBytes.assign(size, '\x41');
    FService->update(FBytes);
    FStarted = FServer->start();
    FUpdater = std::thread([this, perSecond] {
      auto next = std::chrono::steady_clock::now();
      std::string bytes = FBytes;
      for (std::uint64_t n = 1; !FStop; ++n) {
        next += std::chrono::microseconds(1000000 / perSecond);
        std::this_thread::sleep_until(next);
        const std::string digits = std::to_string(100000000 + n % 100000000);
        std::memcpy(bytes.data(), digits.data(), std::min(digits.size(), bytes.size()));
        FService->update(bytes);
      }
    });
  }
  ~FastServer() {
    FStop = true;
    FUpdater.join();
    FServer->stop();
  }
  bool started() const { return FStarted; }

 private:
  std::unique_ptr<bex::Server> FServer;
  std::shared_ptr<bex::InfoService> FService;
  std::string FBytes;
  bool FStarted = false;
  std::atomic<bool> FStop{false};
  std::thread FUpdater;
};

}  // namespace

class FastDeliveryTest : public WindowTest {
  Q_OBJECT
 private slots:
  void initTestCase() { QVERIFY(startSystem({})); }
  void cleanup() { QVERIFY(dropMainForm()); }

  // 64 KiB at 100 deliveries a second, as a hex dump and as Long values: twenty looks at the memo,
  // spread over two seconds, each find its lines drawn.
  void memoIsNeverBlank_data() {
    QTest::addColumn<QString>("format");
    QTest::newRow("Bin") << "B";
    QTest::newRow("Long") << "L";
    QTest::newRow("Char") << "C";
  }
  void memoIsNeverBlank() {
    QFETCH(QString, format);
    FastServer server(system.port(), format.toStdString(), 64 * 1024, 100);
    QVERIFY(server.started());
    newIdleMainForm();
    auto* window = openChild<TDataForm>("FASTTEST/BIG|" + format + "|", ChildKind::Data);
    QVERIFY(window);
    window->resize(500, 300);
    QSignalSpy shown(window, &TServiceForm::DeliveryShown);
    window->SetAccessMode(TAccessMode::Subscribed);
    QTRY_VERIFY_WITH_TIMEOUT(shown.count() >= 10, 10000);  // following the service at its rate
    const int redrawsBefore = window->MemoModel()->Redraws();
    const int deliveriesBefore = static_cast<int>(shown.count());
    QSignalSpy resets(window->MemoModel(), &QAbstractItemModel::modelReset);
    // Looked at as a delivery has just been shown, when a view that is rebuilt has nothing laid out
    // yet, and on the screen between deliveries.
    constexpr int Looks = 20;
    int looks = 0, blank = 0;
    QWidget* memo = window->MemoView()->viewport();
    auto connection = connect(window, &TServiceForm::DeliveryShown, this, [&] {
      if (looks >= Looks) return;
      ++looks;
      if (window->Lines().isEmpty() || !showsText(memo->grab().toImage())) ++blank;
    });
    int blankOnScreen = 0;
    for (int i = 0; i < Looks; ++i) {
      QTest::qWait(100);
      if (!showsText(onScreen(memo))) ++blankOnScreen;
    }
    QTRY_COMPARE_WITH_TIMEOUT(looks, Looks, 10000);
    disconnect(connection);
    const int deliveries = static_cast<int>(shown.count()) - deliveriesBefore;
    const int redraws = window->MemoModel()->Redraws() - redrawsBefore;
    qInfo("%d deliveries, %d redraws; blank: %d of %d looks at a delivery, %d of %d on the screen", deliveries,
          redraws, blank, Looks, blankOnScreen, Looks);
    window->SetAccessMode(TAccessMode::SingleRead);
    QCOMPARE(resets.count(), 0);  // updated in place
    QCOMPARE(blankOnScreen, 0);
    QCOMPARE(blank, 0);
    QVERIFY(deliveries > 0);
    // Deliveries came faster than the memo is drawn: it was told fewer times than they came.
    QVERIFY2(redraws < deliveries, qPrintable(QString("%1 redraws for %2 deliveries").arg(redraws).arg(deliveries)));
  }
};

QTEST_MAIN(FastDeliveryTest)
#include "FastDeliveryTest.moc"
