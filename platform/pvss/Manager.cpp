/*
 * Ties the static manager API to the simulated project and the dispatcher. Requests act on the
 * project at once, and their answers are posted to the dispatcher, which delivers them inside a
 * later dispatch. The constructor loads the datapoint file and opens the control port, and the
 * destructor undoes this. signalTarget is stored before any signal can arrive, so the signal paths
 * only read an existing dispatcher.
 */
#include "Manager.h"

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "Resources.h"
#include "sim/ControlPort.h"
#include "sim/Dispatcher.h"
#include "sim/SimulatedProject.h"

using pvsssim::Dispatcher;
using pvsssim::SimulatedProject;

Manager* Manager::manPtr = nullptr;
ManagerState Manager::managerState = STATE_INIT;
const ManagerIdentifier Manager::eventId(0, EVENT_MAN, 0, 0);

namespace {
// The control port of the current manager; main thread only.
std::unique_ptr<pvsssim::ControlPort> controlPort;
// Set before any signal can be forwarded, so the signal handler never constructs anything.
std::atomic<Dispatcher*> signalTarget{nullptr};
}  // namespace

Manager::Manager(const ManagerIdentifier& id) : myId_(id) {
  managerState = STATE_INIT;
  // Takes the dispatcher here on the main thread, so sigHdl and wakeDispatch only load the
  // pointer; exit below is Manager::exit, which flushes and skips static destructors.
  signalTarget = &Dispatcher::instance();
  // A manager without its configuration or its control port would run on an empty project or
  // unreachable; it ends as for a broken datapoint file.
  if (!Resources::getProblems().empty()) {
    for (const std::string& problem : Resources::getProblems()) fprintf(stderr, "pvss: %s\n", problem.c_str());
    exit(2);
  }
  SimulatedProject& project = SimulatedProject::instance();
  const CharString& file = Resources::getDatapointFile();
  // Loads only a named file that differs from the one already loaded, so a second Manager on the
  // same file leaves the project untouched.
  if (!file.isEmpty() && project.loadedFile() != file.str()) {
    std::string error;
    if (!project.loadFile(file.str(), error)) {
      fprintf(stderr, "pvss: datapoint file refused: %s\n", error.c_str());
      exit(2);
    }
  }
  if (Resources::getControlPort() >= 0) {
    controlPort = std::make_unique<pvsssim::ControlPort>();
    std::string error;
    if (!controlPort->start(Resources::getControlPort(), Resources::getControlPortFile().str(), error)) {
      fprintf(stderr, "pvss: control port not opened: %s\n", error.c_str());
      exit(2);
    }
  }
  // Set last, so manPtr points only at a manager that passed every check.
  manPtr = this;
}

Manager::~Manager() {
  // Clears manPtr only if it still points here, then drops the control port, every connect and
  // every queued message.
  if (manPtr == this) manPtr = nullptr;
  controlPort.reset();
  SimulatedProject::instance().disconnectAll();
  Dispatcher::instance().clear();
  managerState = STATE_INIT;
}

PVSSboolean Manager::connectToData(unsigned long, const int*, int) {
  // The arguments are ignored; managerState leaves STATE_INIT only when a later dispatch delivers
  // this message.
  Dispatcher::instance().postConnected();
  return PVSS_TRUE;
}

PVSSboolean Manager::connectToEvent(unsigned long) {
  managerState = STATE_RUNNING;
  return PVSS_TRUE;
}

void Manager::connectAndStart() {
  connectToData(3, nullptr, 0);
  while (managerState == STATE_INIT) {
    // dispatch overwrites sec/usec with the unused wait, so each round starts with a fresh one
    // second.
    long sec = 1, usec = 0;
    dispatch(sec, usec);
  }
  connectToEvent(0);
}

void Manager::dispatch(long& sec, long& usec) { Dispatcher::instance().dispatch(sec, usec); }

void Manager::wakeDispatch() {
  // Through signalTarget: never constructs the dispatcher, so it is safe in a signal handler too.
  if (Dispatcher* target = signalTarget.load()) target->wake();
}

void Manager::exit(int code) {
  managerState = STATE_EXIT;
  fflush(stdout);
  fflush(stderr);
  // No static destructors: other threads of the process may still be running.
  std::_Exit(code);
}

void Manager::signalHandler(int sig) {
  if (sig == SIGINT || sig == SIGTERM || sig == SIGQUIT) exit(0);
  fprintf(stderr, "pvss: signal %d ignored\n", sig);
}

void Manager::sigHdl(int sig) {
  Dispatcher* target = signalTarget.load();
  // With no manager there is no signalHandler to run, so the signal is dropped.
  if (manPtr && target) target->signalArrived(sig);
}

PVSSboolean Manager::getId(const char* name, DpIdentifier& id) {
  if (!name) {
    id.clear();
    return PVSS_FALSE;
  }
  return SimulatedProject::instance().getId(name, id);
}

PVSSboolean Manager::getLIName(const DpIdentifier& id, CharString& name, SystemNumType system) {
  std::string text;
  // Only the project's own system resolves; another system or an unknown identifier gives an empty
  // text and PVSS_FALSE.
  if (system != SimulatedProject::instance().systemNumber() || !SimulatedProject::instance().getName(id, text)) {
    name = CharString("");
    return PVSS_FALSE;
  }
  name = CharString(text);
  return PVSS_TRUE;
}

PVSSboolean Manager::getElementType(const DpIdentifier& id, DpElementType& type) {
  type = SimulatedProject::instance().getElementType(id);
  return type != DPELEMENT_NOELEMENT;
}

PVSSboolean Manager::dpConnect(const DpIdentifier& id, const ManagerIdentifier& to, WaitForAnswer* answer, PVSSboolean del) {
  DpIdentList list;
  list.append(id);
  return dpConnect(list, to, answer, del);
}

PVSSboolean Manager::dpConnect(const DpIdentList& list, const ManagerIdentifier&, WaitForAnswer* answer, PVSSboolean del) {
  return SimulatedProject::instance().connect(list, answer, del);
}

PVSSboolean Manager::dpDisconnect(WaitForAnswer* answer) {
  bool deleteIt = false;
  bool had = SimulatedProject::instance().disconnect(answer, &deleteIt);
  // A dpGet answer dropped here that was to delete the receiver after its callback hands that over.
  if (Dispatcher::instance().forget(answer)) deleteIt = true;
  if (deleteIt) delete answer;
  return had;
}

PVSSboolean Manager::dpGet(const DpIdentList& list, const ManagerIdentifier&, WaitForAnswer* answer, PVSSboolean del) {
  if (!answer) return PVSS_FALSE;
  // The values are read now and only delivered later, so a write made before the dispatch is not
  // in this answer.
  Dispatcher::instance().postAnswer(answer, del, SimulatedProject::instance().readAll(list));
  return PVSS_TRUE;
}

PVSSboolean Manager::dpSetTimed(const TimeVar& originTime, const DpIdValueList& list, const ManagerIdentifier&,
                                WaitForAnswer* answer, PVSSboolean del) {
  // The answer is posted even when items were refused, with one valueless item per list item; the
  // result is true only if nothing was refused.
  int refused = SimulatedProject::instance().write(originTime, list);
  if (answer) {
    auto reply = std::make_unique<DpMsgAnswer>();
    AnswerGroup& group = reply->addGroup();
    for (int i = 0; i < list.getNumberOfItems(); ++i) group.appendItem(list.getItem(i)->getDpIdentifier(), nullptr);
    Dispatcher::instance().postAnswer(answer, del, std::move(reply));
  }
  return refused == 0;
}

PVSSboolean Manager::dpSet(const DpIdValueList& list, const ManagerIdentifier& to, WaitForAnswer* answer, PVSSboolean del) {
  return dpSetTimed(TimeVar(), list, to, answer, del);
}
