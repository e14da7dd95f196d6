#include "Dispatcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "Manager.h"

namespace pvsssim {

namespace {
const DpMsg hotLinkMessage(DP_MSG_HOTLINK);
}

Dispatcher& Dispatcher::instance() {
  // Never destroyed: receivers may be destroyed during static destruction and still call forget.
  static Dispatcher* d = new Dispatcher;
  return *d;
}

Dispatcher::Dispatcher() : lastActivity_(std::chrono::steady_clock::now()) {
  wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wakeFd_ < 0) {
    perror("pvss: eventfd");
    std::abort();
  }
}

void Dispatcher::push(Message&& m) {
  std::lock_guard<std::mutex> lock(mutex_);
  queue_.push_back(std::move(m));
  if (waiting_ > 0) {
    uint64_t one = 1;
    ssize_t r = write(wakeFd_, &one, sizeof one);
    (void)r;
  }
}

void Dispatcher::postAnswer(WaitForAnswer* receiver, bool deleteAfter, std::unique_ptr<DpMsgAnswer> answer) {
  Message m(ANSWER);
  m.receiver = receiver;
  m.deleteAfter = deleteAfter;
  m.answer = std::move(answer);
  push(std::move(m));
}

void Dispatcher::postHotLink(WaitForAnswer* receiver, HotLinkWaitForAnswer* hotLinkReceiver, std::unique_ptr<DpHLGroup> group) {
  Message m(HOT_LINK);
  m.receiver = receiver;
  m.hotLinkReceiver = hotLinkReceiver;
  m.group = std::move(group);
  push(std::move(m));
}

void Dispatcher::postConnected() { push(Message(CONNECTED)); }

void Dispatcher::postDeleted(WaitForAnswer* receiver, const DpIdentifier& dp) {
  Message m(RECEIVER_DP_DELETED);
  m.receiver = receiver;
  m.dp = dp;
  push(std::move(m));
}

void Dispatcher::postDatapointChange(bool created, const DpIdentifier& dp, const std::string& name) {
  Message m(created ? MANAGER_DP_CREATED : MANAGER_DP_DELETED);
  m.dp = dp;
  m.dpName = name;
  push(std::move(m));
}

void Dispatcher::signalArrived(int sig) {
  if (sig <= 0 || sig >= 64) return;
  pendingSignals_.fetch_or(uint64_t(1) << sig);
  uint64_t one = 1;
  ssize_t r = write(wakeFd_, &one, sizeof one);
  (void)r;
}

void Dispatcher::wake() {
  if (wakePending_.exchange(true)) return;  // not yet taken: it ends the next wait anyway
  // A dispatch that is not waiting yet sees the flag before it waits (see dispatch); only one already
  // waiting needs the eventfd, so a busy main thread costs its producers no system call.
  if (waiting_.load() == 0) return;
  uint64_t one = 1;
  ssize_t r = write(wakeFd_, &one, sizeof one);
  (void)r;
}

void Dispatcher::deliverSignals() {
  uint64_t pending = pendingSignals_.exchange(0);
  for (int sig = 1; pending != 0 && sig < 64; ++sig) {
    if (!(pending & (uint64_t(1) << sig))) continue;
    pending &= ~(uint64_t(1) << sig);
    if (Manager::manPtr) Manager::manPtr->signalHandler(sig);
  }
}

void Dispatcher::dispatch(long& sec, long& usec) {
  using Clock = std::chrono::steady_clock;
  long long waitUs = (sec > 0 ? static_cast<long long>(sec) * 1000000 : 0) + (usec > 0 ? usec : 0);
  const Clock::time_point start = Clock::now();
  const Clock::time_point asked = start + std::chrono::microseconds(waitUs);
  Clock::time_point deadline = asked;
  const Clock::time_point idleDeadline =
      waitUs > 0 && waitUs < std::chrono::microseconds(kShortWait).count() && start - lastActivity_ >= kIdleAfter
          ? start + kIdleTick
          : asked;

  size_t due = 0;
  bool woken = false;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    while (queue_.empty() && pendingSignals_.load() == 0) {
      Clock::time_point now = Clock::now();
      if (now >= deadline) {
        if (now >= idleDeadline) break;
        deadline = idleDeadline;
      }
      auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - now).count();
      // Counted as waiting before the wake is looked at: a wake after this look writes the eventfd.
      ++waiting_;
      if ((woken = wakePending_.exchange(false))) {
        --waiting_;
        break;
      }
      lock.unlock();
      struct pollfd pfd = {wakeFd_, POLLIN, 0};
      struct timespec ts = {static_cast<time_t>(left / 1000000000), static_cast<long>(left % 1000000000)};
      ppoll(&pfd, 1, &ts, nullptr);
      uint64_t drained;
      if (pfd.revents & POLLIN) {
        while (read(wakeFd_, &drained, sizeof drained) > 0) {
        }
      }
      lock.lock();
      --waiting_;
    }
    due = queue_.size();
  }
  if (due > 0 || woken || pendingSignals_.load() != 0) lastActivity_ = Clock::now();

  deliverSignals();
  // Only what was queued when delivery began: a callback that writes (and so queues further hot links)
  // cannot keep this call from returning.
  for (size_t i = 0; i < due; ++i) {
    Message m(ANSWER);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (queue_.empty()) break;  // a nested dispatch took the rest
      m = std::move(queue_.front());
      queue_.pop_front();
    }
    deliver(m);
  }

  auto left = std::chrono::duration_cast<std::chrono::microseconds>(asked - Clock::now()).count();
  if (left < 0) left = 0;
  sec = static_cast<long>(left / 1000000);
  usec = static_cast<long>(left % 1000000);
}

void Dispatcher::deliver(Message& m) {
  switch (m.kind) {
    case CONNECTED:
      if (Manager::managerState == STATE_INIT) Manager::managerState = STATE_ADJUST;
      return;
    case RECEIVER_DP_DELETED:
      m.receiver->dpDeletedCallBack(m.dp);
      return;
    case MANAGER_DP_CREATED:
    case MANAGER_DP_DELETED:
      if (!Manager::manPtr) return;
      if (m.kind == MANAGER_DP_CREATED)
        Manager::manPtr->dpCreatedCallBack(m.dp, CharString(m.dpName));
      else
        Manager::manPtr->dpDeletedCallBack(m.dp, CharString(m.dpName));
      return;
    case ANSWER: {
      // Handed over for deletion: deleted also when its callback throws.
      std::unique_ptr<WaitForAnswer> owned(m.deleteAfter ? m.receiver : nullptr);
      m.receiver->callBack(*m.answer);
      return;
    }
    case HOT_LINK:
      if (m.hotLinkReceiver) {
        m.hotLinkReceiver->hotLinkCallBack(hotLinkMessage, *m.group);
      } else {
        // A plain receiver connected for hot links gets each change as an answer of one group.
        DpMsgAnswer answer;
        AnswerGroup& g = answer.addGroup();
        for (DpVCItem* item = m.group->getFirstItem(); item; item = m.group->getNextItem())
          g.appendItem(item->getDpIdentifier(), item->cutValuePtr());
        m.receiver->callBack(answer);
      }
      return;
  }
}

bool Dispatcher::forget(WaitForAnswer* receiver) {
  std::deque<Message> dropped;  // destroyed after the lock is released
  bool owned = false;
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = queue_.begin(); it != queue_.end();) {
    if (it->receiver == receiver) {
      owned = owned || (it->kind == ANSWER && it->deleteAfter);
      dropped.push_back(std::move(*it));
      it = queue_.erase(it);
    } else {
      ++it;
    }
  }
  return owned;
}

void Dispatcher::clear() {
  std::deque<Message> dropped;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    dropped.swap(queue_);
  }
  pendingSignals_.store(0);
  wakePending_.store(false);
  lastActivity_ = std::chrono::steady_clock::now();
  for (Message& m : dropped)
    if (m.kind == ANSWER && m.deleteAfter) delete m.receiver;
}

size_t Dispatcher::queued() {
  std::lock_guard<std::mutex> lock(mutex_);
  return queue_.size();
}

}  // namespace pvsssim
