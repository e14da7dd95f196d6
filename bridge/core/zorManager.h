#pragma once
// The common base of the bridge's two side managers (the client side and the publication side).
// Each receives the complete current value of its configuration list DPE, on the main thread
// inside PVSS dispatching, every time that value is delivered.

class DynVar;

class CzorManager {
 public:
  virtual ~CzorManager();

  // The list is lent for the call only; the side manager never keeps the pointer.
  virtual void updateConfig(const DynVar* config) = 0;
};
