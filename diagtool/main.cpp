// bexdiag: the diagnostics tool of a Bex system. Finds the name server through BEX_DNS_NODE and
// BEX_DNS_PORT; keeps its settings in bexdiag.INI beside the executable.
//   bexdiag [--screenshot FILE [--after MS]]
// --screenshot writes a picture of the main window to FILE once MS milliseconds (default 4000) have
// passed, then closes the tool: for scripts that run it without a person, e.g. under Xvfb.
#include <QApplication>
#include <QCommandLineParser>
#include <QTimer>

#include <cstdio>

#include "Bex.h"
#include "U_main.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QCommandLineParser options;
  options.setApplicationDescription("Diagnostics tool of a Bex system");
  options.addHelpOption();
  QCommandLineOption screenshot("screenshot", "Write a picture of the main window to FILE, then close.", "FILE");
  QCommandLineOption after("after", "Milliseconds before the picture (default 4000).", "MS", "4000");
  options.addOption(screenshot);
  options.addOption(after);
  options.process(app);

  int result;
  {
    TMainForm mainForm;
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
