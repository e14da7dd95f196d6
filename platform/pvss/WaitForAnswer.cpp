/*
 * The destructor withdraws the receiver from the simulated project and the dispatcher.
 */
#include "WaitForAnswer.h"

#include "sim/Dispatcher.h"
#include "sim/SimulatedProject.h"

WaitForAnswer::~WaitForAnswer() {
  pvsssim::SimulatedProject::instance().disconnect(this, nullptr);
  pvsssim::Dispatcher::instance().forget(this);
}
