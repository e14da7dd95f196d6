/*
 * Walks every group and item of one value answer. Each item is counted, and each item that carries
 * a value has its identifier and value appended; items without a value are reported and skipped.
 */
#include "client/AnswerCallBackHandler.h"

#include <DpMsgAnswer.h>

#include "runtime/bridgeReport.h"

void CdpGetCallBackHandler::callBack(DpMsgAnswer& answer) {
  for (AnswerGroup* group = answer.getFirstGroup(); group; group = answer.getNextGroup()) {
    for (AnswerItem* item = group->getFirstItem(); item; item = group->getNextItem()) {
      ++numItemsAnswered;
      if (!item->getValuePtr()) {
        reportError("AnswerCallBackHandler", 17, "var is null\n");
        continue;
      }
      responseList.appendItem(item->getDpIdentifier(), *item->getValuePtr());
      ++numAnswers;
    }
  }
}
