#pragma once
// Follows one configuration list DPE for one side manager: PVSS calls it with the answer to the
// connect request and then once per change of the DPE, and it hands every value it is given to the
// side manager's updateConfig.
//
// Thread: PVSS calls it on the main thread inside Manager::dispatch only, so updateConfig always runs
// there. The listener lives as long as its connect, which is the life of the process.
#include <HotLinkWaitForAnswer.h>

class CzorManager;
class DpVCItem;

class ConfigListChangeListener : public HotLinkWaitForAnswer {
 public:
  // `manager` must outlive the listener.
  explicit ConfigListChangeListener(CzorManager& manager);
  ~ConfigListChangeListener() override;

  using HotLinkWaitForAnswer::hotLinkCallBack;
  // The answer to the connect: every item of every group, in answer order.
  void hotLinkCallBack(DpMsgAnswer& answer) override;
  // One change: every item of the group, in order.
  void hotLinkCallBack(DpHLGroup& group) override;

 private:
  // Hands the item's value to the side manager; an item without a value is reported with the text
  // and line of the callback it came from, and a value that is not a list of texts is reported and
  // applied nowhere, so a side keeps its configuration when its list DPE has the wrong type.
  void handOn(const DpVCItem& item, int missingLine, const char* missingText);

  CzorManager& manager;
};
