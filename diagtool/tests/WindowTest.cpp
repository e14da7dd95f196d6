/*
 * Implements the window test fixture: starting the servers, opening a main window on a new
 * numbered settings file in the temporary folder, dropping it, and finding its children by
 * caption.
 */
#include "WindowTest.h"

#include "Bex.h"

// The name server starts before any test server, and the first server that fails to start ends the
// attempt.
bool WindowTest::startSystem(std::initializer_list<int> testServers) {
  if (!system.startNameServer()) return false;
  for (int number : testServers) {
    if (!system.startTestServer(number)) return false;
  }
  return true;
}

TMainForm* WindowTest::newMainForm(const QByteArray& ini) {
  // The counter gives each main window of a test its own file: run1.INI, run2.INI and so on.
  iniPath = dir.filePath(QString("run%1.INI").arg(++FRun));
  return OpenMainForm(form, iniPath, ini);
}

TMainForm* WindowTest::newIdleMainForm(const QByteArray& ini) {
  newMainForm(ini)->AppIdle();
  return form.get();
}

bool WindowTest::dropMainForm() {
  form.reset();
  return BexWaitForCalls(6000);
}

QStringList WindowTest::captions() const {
  QStringList titles;
  for (TChildForm* child : form->Children()) titles << child->windowTitle();
  return titles;
}

TChildForm* WindowTest::childCaptioned(const QString& caption) const {
  for (TChildForm* child : form->Children()) {
    if (child->windowTitle() == caption) return child;
  }
  return nullptr;
}
