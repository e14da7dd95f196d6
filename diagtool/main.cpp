// bexdiag: the diagnostics tool of a Bex system. Finds the name server through BEX_DNS_NODE and
// BEX_DNS_PORT; keeps its settings in bexdiag.INI beside the executable.
//   bexdiag [--screenshot FILE [--after MS]] [--help] [--version]
// --screenshot writes a picture of the main window to FILE once MS milliseconds (default 4000) have
// passed, then closes the tool: for scripts that run it without a person, e.g. under Xvfb.
// The options are read before the windowing toolkit starts, so that help, the version and a wrong
// option need no display. SIGTERM and SIGINT close the tool as Exit does.
#include <QApplication>
#include <QCoreApplication>
#include <QTimer>

#include <cstdio>
#include <string>
#include <vector>

#include "Bex.h"
#include "ProgramOptions.h"
#include "SignalClose.h"
#include "U_main.h"
#include "zbVersion.h"

int main(int argc, char** argv) {
  const diag::ProgramOptions options = diag::parseProgramOptions(std::vector<std::string>(argv + 1, argv + argc));
  switch (options.ask) {
    case diag::ProgramOptions::Ask::Help:
      std::fputs(diag::programUsage().c_str(), stdout);
      return 0;
    case diag::ProgramOptions::Ask::Version:
      std::printf("bexdiag %s\n", ZB_VERSION);
      return 0;
    case diag::ProgramOptions::Ask::Wrong:
      std::fprintf(stderr, "bexdiag: %s\n%s", options.problem.c_str(), diag::programUsage().c_str());
      return 2;
    case diag::ProgramOptions::Ask::Run:
      break;
  }

  // Without any display the toolkit would abort with its own message; said plainly instead.
  if (!options.platformGiven && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
      qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
    std::fputs("bexdiag: no display: DISPLAY is not set (QT_QPA_PLATFORM=offscreen runs the tool without one)\n", stderr);
    return 1;
  }
  SignalClose::Install();
  QCoreApplication::setApplicationName("bexdiag");
  QCoreApplication::setApplicationVersion(ZB_VERSION);
  QApplication app(argc, argv);

  int result;
  {
    TMainForm mainForm;
    SignalClose::OnSignal(&mainForm, [&mainForm] { mainForm.close(); });
    mainForm.show();
    if (!options.screenshot.empty()) {
      QTimer::singleShot(options.afterMs, &mainForm, [&] {
        const QString file = QString::fromStdString(options.screenshot);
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
