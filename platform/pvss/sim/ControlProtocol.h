#pragma once
// ControlSession: the request side of one control-port connection (protocol in
// docs/pvss-control-protocol.md). Turns one request line into reply lines; watch lines arrive later
// through the sink given at construction, from whichever thread wrote the value.
//
// Threads: handleLine runs on the control port's thread; watchLine may run on any thread (with the
// project's mutex held) and only hands the line to `asyncOut`.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "SimulatedProject.h"
#include "ValueText.h"

namespace pvsssim {

class ControlSession : public WatchSink {
 public:
  explicit ControlSession(std::function<void(std::string)> asyncOut) : asyncOut_(std::move(asyncOut)) {}
  ~ControlSession() override;

  // Appends the reply lines (without line ends); the last one starts with "OK" or "ERR". Returns false
  // when the client asked to close the connection.
  bool handleLine(std::string_view line, std::vector<std::string>& replies);
  void watchLine(std::string line) override { asyncOut_(std::move(line)); }

 private:
  bool handleRequest(std::string_view line, std::vector<std::string>& replies);
  // Resolves a request's name; a bare element name means its _original.._value.
  bool attribute(std::string_view name, DpIdentifier& id, std::string& fullName, std::string& error);
  // A name of mset/mget: a name starting with ':' is an attribute of `element`, the element of the
  // name before it; `element` becomes this name's element.
  bool nextAttribute(std::string_view word, std::string& element, DpIdentifier& id, std::string& fullName,
                     std::string& error);
  bool multiSet(ValueParser& p, std::vector<std::string>& replies);
  bool multiGet(ValueParser& p, std::vector<std::string>& replies);
  bool addressRequest(const std::string& command, ValueParser& p, std::vector<std::string>& replies);
  static bool fail(std::vector<std::string>& replies, const std::string& why);

  std::function<void(std::string)> asyncOut_;
  std::map<std::string, uint32_t> watches_;  // full attribute name -> watch; control port thread only
};

}  // namespace pvsssim
