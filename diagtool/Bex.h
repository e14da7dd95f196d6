#pragma once
// The tool's binding to the Bex client library. Windows ask for services through RequestService and
// receive every delivery through their data handler record (`FDataHandler`), whose address is the tag
// of each request.
//
// Threads: the library delivers on its own thread. ServiceDataCallback copies the bytes there and
// hands them to the GUI thread; the window's handler runs on the GUI thread only. Deliveries for one
// record that wait for the GUI thread are coalesced: data waiting last is replaced by newer data, so
// a window shows the latest contents and a fast service cannot flood the event queue; an error
// (no-link) delivery is never replaced, nor does it replace data, so every change between data and
// error reaches the window, in order.
//
// A window leaves through TDataHandler::Release (GUI thread). Its record then stays allocated, with
// no window, for the rest of the process: a single read still on its way finds it and is dropped.
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

// "Bex data Request Error" and 15 NULs: the library delivers these bytes when a service cannot be
// reached.
constexpr int NoLinkMarkerSize = 37;
extern const char NoLinkMarker[NoLinkMarkerSize];

// The id of a window that holds no subscription.
constexpr std::uint32_t NoServiceId = 0xFFFFFFFFu;

// A window's data handler operation: the delivered bytes (valid during the call), the address of
// their count, and whether the delivery is the no-link marker.
using TDataReceived = std::function<void(const char* data, const int* size, bool noLink)>;

class TDataHandler {
 public:
  // GUI thread. The record lives until the process ends.
  static TDataHandler* Create(TDataReceived handler);
  // GUI thread: the window is going; later deliveries are dropped.
  void Release();

  // Library thread: keeps a copy of the delivery and makes sure the GUI thread will show it.
  void Deliver(const char* data, int size, bool noLink);

 private:
  explicit TDataHandler(TDataReceived handler) : Handler(std::move(handler)) {}
  void ShowPending();  // GUI thread

  // GUI thread only; empty once the window has gone.
  TDataReceived Handler;

  struct Pending {
    std::string bytes;
    bool noLink = false;
  };
  // Guarded by mu: the deliveries not yet shown, oldest first, and whether the GUI thread has been
  // asked to show them.
  std::mutex mu;
  std::vector<Pending> pending;
  bool queued = false;
};

// True for exactly NoLinkMarkerSize bytes that read as the marker's text.
bool IsNoLinkDelivery(const char* data, int size);

// The library's delivery entry: `tag` holds the address of a window's TDataHandler.
extern "C" void ServiceDataCallback(std::intptr_t* tag, void* data, int* size);

// What a request asks the library for: one delivery, or deliveries until the id is released (with
// the current contents first, or only when the contents change).
enum class TRequestKind : std::int32_t {
  SingleRead = 1,
  ListSubscription = 0,
  DataSubscription = 4,
  ChangesOnly = 32,
};

// Asks for `name` with the given request kind on behalf of `handler`. Returns the library's id
// unchanged: 0 means the arguments were not usable.
std::uint32_t RequestService(const std::string& name, TDataHandler* handler, TRequestKind requestKind);

// Library calls that may wait (a command waits for the server's answer; a release waits for a
// running delivery) run in order on one worker thread, so the GUI thread never waits for them.
// `done` (optional) is called on the worker thread with whether the service took the command.
void BexCommandAsync(const std::string& service, std::string bytes, std::function<void(bool)> done = {});
void BexReleaseAsync(std::uint32_t id);
// Waits (bounded) until the calls queued so far have run; for tests and the end of the program.
bool BexWaitForCalls(int timeoutMs);

// Called once at the end of the program, before the application object goes: deliveries from now on
// are dropped instead of being handed to the GUI thread.
void BexShutdown();
