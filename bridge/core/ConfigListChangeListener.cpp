/*
 * Both hotLinkCallBack overloads walk every item they are given and pass each one to handOn.
 * handOn reports an item without a value or with a value other than dyn_text, and otherwise calls
 * the side manager's updateConfig with the list.
 */
#include "core/ConfigListChangeListener.h"

#include <DpHLGroup.h>
#include <DpMsgAnswer.h>
#include <DynVar.h>
#include <Manager.h>

#include "core/zorManager.h"
#include "runtime/bridgeReport.h"

ConfigListChangeListener::ConfigListChangeListener(CzorManager& theManager) : manager(theManager) {}

ConfigListChangeListener::~ConfigListChangeListener() = default;

void ConfigListChangeListener::hotLinkCallBack(DpMsgAnswer& answer) {
  // The connect answer may hold several groups; the items of all of them are handed on in order.
  for (AnswerGroup* group = answer.getFirstGroup(); group; group = answer.getNextGroup())
    for (AnswerItem* item = group->getFirstItem(); item; item = group->getNextItem())
      handOn(*item, 57, "ConfigListChangeListener::callBack - client list is missing");
}

void ConfigListChangeListener::hotLinkCallBack(DpHLGroup& group) {
  for (DpVCItem* item = group.getFirstItem(); item; item = group.getNextItem())
    handOn(*item, 78, "ConfigListChangeListener::hotLinkCallBack - client list is missing");
}

void ConfigListChangeListener::handOn(const DpVCItem& item, int missingLine, const char* missingText) {
  const Variable* value = item.getValuePtr();
  if (value == nullptr) {
    reportError("ZorApiManager", missingLine, "%s\n", missingText);
    return;
  }
  // Both side managers read their list as texts; anything else would be misread element by element.
  if (value->isA() != DYNTEXT_VAR) {
    CharString name;
    // The name is looked up only to say which list is wrong.
    Manager::getLIName(item.getDpIdentifier(), name, item.getDpIdentifier().getSystem());
    reportError("ZorApiManager", 88, "Configuration list %s is not a list of texts - ignoring\n", name.c_str());
    return;
  }
  // The cast holds because isA has just confirmed DYNTEXT_VAR.
  manager.updateConfig(static_cast<const DynVar*>(value));
}
