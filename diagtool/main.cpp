// bexdiag: the diagnostics tool of a Bex system. Finds the name server through BEX_DNS_NODE and
// BEX_DNS_PORT; keeps its settings in bexdiag.INI beside the executable.
//   bexdiag [--screenshot FILE [--after MS]] [--help] [--version]
// --screenshot writes a picture of the main window to FILE once MS milliseconds (default 4000) have
// passed, then closes the tool: for scripts that run it without a person, e.g. under Xvfb.
// SIGTERM and SIGINT close the tool as Exit does.
#include <QApplication>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <memory>

#include "Bex.h"
#include "SignalClose.h"
#include "U_main.h"
#include "zbVersion.h"

namespace {

void describe(QCommandLineParser& options, QCommandLineOption& screenshot, QCommandLineOption& after) {
  options.setApplicationDescription("Diagnostics tool of a Bex system");
  options.addHelpOption();
  options.addVersionOption();
  options.addOption(screenshot);
  options.addOption(after);
}

// Whether the command line only asks for help or the version, which need no display.
bool onlyAsks(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    for (const char* option : {"-h", "--help", "-?", "--help-all", "-v", "--version"}) {
      if (std::strcmp(argv[i], option) == 0) return true;
    }
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  SignalClose::Install();
  QCoreApplication::setApplicationName("bexdiag");
  QCoreApplication::setApplicationVersion(ZB_VERSION);
  QCommandLineOption screenshot("screenshot", "Write a picture of the main window to FILE, then close.", "FILE");
  QCommandLineOption after("after", "Milliseconds before the picture (default 4000).", "MS", "4000");
  if (onlyAsks(argc, argv)) {
    QCoreApplication app(argc, argv);
    QCommandLineParser options;
    describe(options, screenshot, after);
    options.process(app);  // prints and ends the program
    return 0;
  }

  QApplication app(argc, argv);
  QCommandLineParser options;
  describe(options, screenshot, after);
  options.process(app);

  int result;
  {
    TMainForm mainForm;
    SignalClose::OnSignal(&mainForm, [&mainForm] { mainForm.close(); });
    mainForm.show();
    if (options.isSet(screenshot)) {
      bool ok = false;
      int delay = options.value(after).toInt(&ok);
      QTimer::singleShot(ok && delay >= 0 ? delay : 4000, &mainForm, [&] {
        const QString file = options.value(screenshot);
        if (!mainForm.grab().save(file)) std::fprintf(stderr, "bexdiag: cannot write %s\n", qPrintable(file));
        mainForm.close();
      });
    }
    result = app.exec();
  }
  BexShutdown();
  BexWaitForCalls(6000);
  return result;
}
