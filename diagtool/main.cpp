// bexdiag: the diagnostics tool of a Bex system. Finds the name server through BEX_DNS_NODE and
// BEX_DNS_PORT; keeps its settings in bexdiag.INI beside the executable.
#include <QApplication>

#include "Bex.h"
#include "U_main.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  int result;
  {
    TMainForm mainForm;
    mainForm.show();
    result = app.exec();
  }
  BexShutdown();
  BexWaitForCalls(6000);
  return result;
}
