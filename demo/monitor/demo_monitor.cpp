// demo_monitor: shows both directions of the demo bridge live. Once per period it reads, through the
// control port, every client DPE that the client list names (value, quality user bits, invalid bit,
// source time), and it shows every publication that the publication list names as a Zor subscriber
// sees it (quality, time, fields or the reason it is invalid). On a terminal each frame replaces the
// last; otherwise frames follow each other. Ends on SIGINT or SIGTERM, after --frames N frames, or
// when the manager goes away. The broker comes from ZOR_BROKER.
//
//   demo_monitor -portfile FILE [--period MS] [--frames N]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "control/ControlClient.h"
#include "DemoPace.h"
#include "ZorDataText.h"
#include "zor.h"

namespace {

// Every malformed or missing argument ends here, so the program prints this text and exits with
// status 2 before it touches the control port or the broker.
int usage() {
  fputs("usage: demo_monitor -portfile FILE [--period MS] [--frames N]\n"
        "Shows the demo bridge's client DPEs and publications every period (default 1000 ms).\n",
        stderr);
  return 2;
}

// Only the text before the first of this character in a publication-list entry is used as the
// publication name; an entry that starts with it yields an empty name and is skipped.
const char kDelimiter = '\x1A';

// Any quality other than the three listed, including ZorQuality::NoValue, is shown as "no value".
std::string qualityName(int quality) {
  switch (quality) {
    case ZorQuality::Good: return "good";
    case ZorQuality::Uncertain: return "uncertain";
    case ZorQuality::Bad: return "bad";
    default: return "no value";
  }
}

// "2026-12-13T01:50:11.998123456Z" -> "01:50:11.998"
std::string clockTime(const std::string& iso) {
  // At least 12 characters must follow the 'T', otherwise the text comes back unchanged; an empty
  // source time from the port therefore stays empty.
  const size_t t = iso.find('T');
  return t == std::string::npos || iso.size() < t + 13 ? iso : iso.substr(t + 1, 12);
}

std::string padded(const std::string& text, size_t width) {
  // Text at or past the width still gets one trailing space so that columns never run together;
  // for example, padded("abc", 5) gives "abc  " and a 20-character DPE name gives 21 characters.
  return text.size() >= width ? text + " " : text + std::string(width - text.size(), ' ');
}

// The latest of each publication, as the library delivers it on its own thread.
class PublicationView : public ZorSubscriptionListener {
 public:
  // A default Latest (not connected, no data, NoValue) is what the monitor sees for a publication
  // that no callback has reported yet.
  struct Latest {
    bool connected = false;
    bool hasData = false;
    int quality = ZorQuality::NoValue;
    std::string time, reason, fields, lostBecause;
  };

  // This runs on the library's thread and replaces the shown value. It leaves connected and
  // lostBecause untouched, so data can still arrive for an entry marked disconnected.
  void handleMessage(ZorSubscription* s, ZorData& d) override {
    std::lock_guard<std::mutex> guard(lock_);
    Latest& l = latest_[s->getPublicationName()];
    l.hasData = true;
    l.quality = d.getQuality();
    l.time = ZorDataText::isoTime(d.getTimestamp().getAsNanos());
    l.reason = d.getReason();
    l.fields = ZorDataText::formatFields(d);
  }
  void connected(ZorSubscription* s) override {
    std::lock_guard<std::mutex> guard(lock_);
    latest_[s->getPublicationName()].connected = true;
  }
  // The last data is kept so the frame can go on showing it together with the reason it was lost;
  // a null reason is stored as empty.
  void disconnected(ZorSubscription* s, char* reason) override {
    std::lock_guard<std::mutex> guard(lock_);
    Latest& l = latest_[s->getPublicationName()];
    l.connected = false;
    l.lostBecause = reason ? reason : "";
  }
  void handleException(ZorSubscription*, ZorException&) override {}

  // operator[] adds a default entry for a name not seen yet. The copy lets the frame be written
  // without holding lock_.
  Latest latest(const std::string& publication) {
    std::lock_guard<std::mutex> guard(lock_);
    return latest_[publication];
  }

 private:
  std::mutex lock_;
  std::map<std::string, Latest> latest_;  // guarded by lock_
};

class Monitor {
 public:
  Monitor(ControlClient& port, ZorFactory& factory) : port_(port), factory_(factory) {}

  std::string frame() {
    std::ostringstream out;
    const std::time_t now = std::time(nullptr);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S UTC", std::gmtime(&now));
    out << "zorbridge demo   " << stamp << "   broker " << factory_.getBrokerDescription()
        << "   Ctrl+C stops everything\n\n";
    clients(out);
    out << "\n";
    publications(out);
    return out.str();
  }

 private:
  void clients(std::ostringstream& out) {
    out << "Zor -> SCADA   client DPEs, written by the bridge from the plant's publications\n"
        << "  " << padded("DPE", 20) << padded("value", 16) << padded("quality (user bits)", 22)
        << padded("invalid", 9) << "source time (UTC)\n";
    for (const std::string& dpe : ControlClient::textList(port_.get("zorClients"))) {
      const std::string online = dpe + ":_online.._";
      const bool bit1 = port_.get(online + "userbit1") == "true";
      const bool bit2 = port_.get(online + "userbit2") == "true";
      // The two user bits are combined into a quality name: (1,1) is good, (1,0) uncertain, (0,1)
      // "?" and (0,0) bad.
      const char* quality = bit1 && bit2 ? "good" : bit1 ? "uncertain" : bit2 ? "?" : "bad";
      const bool invalid = port_.get(online + "invalid") == "true";
      out << "  " << padded(dpe, 20) << padded(port_.get(online + "value"), 16)
          << padded(std::string(quality) + " (" + (bit1 ? "1" : "0") + "," + (bit2 ? "1" : "0") + ")", 22)
          << padded(invalid ? "INVALID" : "-", 9) << clockTime(port_.get(online + "stime")) << "\n";
    }
  }

  void publications(std::ostringstream& out) {
    out << "SCADA -> Zor   publications of the bridge, as a Zor subscriber sees them\n"
        << "  " << padded("publication", 16) << padded("quality", 11) << padded("time (UTC)", 14) << "content\n";
    for (const std::string& entry : ControlClient::textList(port_.get("zorPublications"))) {
      const std::string name = entry.substr(0, entry.find(kDelimiter));
      if (name.empty()) continue;
      // The insert succeeds only the first time a name appears, so each publication is subscribed
      // once, on the first frame that lists it, and later frames only read view_.
      if (subscribed_.insert(name).second) factory_.createSubscription(name.c_str(), &view_);
      const PublicationView::Latest l = view_.latest(name);
      out << "  " << padded(name, 16);
      if (!l.hasData) {
        // Without data, a connected subscription is still waiting for its first value, and an
        // unconnected one has no publisher yet.
        out << padded("-", 11) << padded("-", 14) << (l.connected ? "(no value yet)" : "(not published)") << "\n";
        continue;
      }
      out << padded(qualityName(l.quality), 11) << padded(clockTime(l.time), 14);
      if (!l.reason.empty()) out << "reason \"" << l.reason << "\"  ";
      out << l.fields;
      if (!l.connected) out << "  (publisher gone: " << l.lostBecause << ")";
      out << "\n";
    }
  }

  ControlClient& port_;
  ZorFactory& factory_;
  PublicationView view_;
  std::set<std::string> subscribed_;
};

}  // namespace

int main(int argc, char** argv) {
  std::string portFile;
  long periodMs = 1000, frames = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Every option takes a value, so an option in last position is a usage error.
    if (i + 1 >= argc) return usage();
    const char* value = argv[++i];
    char* end = nullptr;
    if (a == "-portfile") {
      portFile = value;
    } else if (a == "--period" || a == "--frames") {
      const long n = std::strtol(value, &end, 10);
      // The period must lie between 10 and 3600000 ms and the frame count between 1 and 3600000;
      // frames stays 0 unless given, and 0 means no limit.
      if (*value == '\0' || *end != '\0' || n < (a == "--period" ? 10 : 1) || n > 3600000) return usage();
      (a == "--period" ? periodMs : frames) = n;
    } else {
      return usage();
    }
  }
  if (portFile.empty()) return usage();

  demo::stopOnSignals();

  const bool terminal = isatty(STDOUT_FILENO);
  std::unique_ptr<ZorFactory> factory;
  int status = 0;
  try {
    factory.reset(Zor::create("demo_monitor"));
    ControlClient port(portFile, std::chrono::seconds(30));
    Monitor monitor(port, *factory);
    auto next = std::chrono::steady_clock::now();
    for (long shown = 0; !demo::stopping && (frames == 0 || shown < frames); ++shown) {
      const std::string text = monitor.frame();
      // On a terminal, the cursor-home and clear-screen sequence redraws the frame in place;
      // otherwise a "----" line separates the frames.
      fputs(terminal ? "\033[H\033[2J" : "----\n", stdout);
      fputs(text.c_str(), stdout);
      fflush(stdout);
      // next advances from the start time by whole periods, so the time taken to build a frame
      // does not shift later frames; a frame that overruns makes waitUntil return at once.
      next += std::chrono::milliseconds(periodMs);
      demo::waitUntil(next);
    }
  } catch (const std::exception& e) {
    // An exception that follows a stop signal counts as a normal end with status 0; any other
    // exception is reported and gives status 1.
    if (!demo::stopping) {
      fprintf(stderr, "demo_monitor: %s\n", e.what());
      status = 1;
    }
  }
  factory.reset();
  return status;
}
