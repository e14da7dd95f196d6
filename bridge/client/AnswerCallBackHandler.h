#pragma once
// Collects the answer to one value request (CsimpleDPEWrapper::getValuesOfDPEs). Lives on the stack
// of the function that issued the request and serves that request only. PVSS calls callBack on the
// main thread inside dispatch.
#include <DpIdValueList.h>
#include <WaitForAnswer.h>

class CdpGetCallBackHandler : public WaitForAnswer {
 public:
  CdpGetCallBackHandler() = default;
  ~CdpGetCallBackHandler() override = default;

  void callBack(DpMsgAnswer& answer) override;

  // The (identifier, value) pairs received, in arrival order; items without a value leave none.
  const DpIdValueList& getListOfResponses() const { return responseList; }
  int getNumOfResponses() const { return numAnswers; }
  // Answer items received, with or without a value: how the wait for the answer knows it is over.
  int getNumOfItemsAnswered() const { return numItemsAnswered; }

 private:
  DpIdValueList responseList;
  int numAnswers = 0;
  int numItemsAnswered = 0;
};
