#pragma once
// Internal: which publication names the library accepts, and the MQTT topics it uses.
#include <string>

namespace ZorNames {
// Longest publication name accepted, in bytes (an MQTT topic holds at most 65,535).
constexpr size_t maxPublicationName = 32000;

// Throws ZorException naming the problem when `name` cannot be a publication name.
void checkPublicationName(const char* name);

// Topic of a publication's data messages (retained), and of a publisher's liveness marker.
std::string dataTopic(const std::string& publication);
std::string clientTopic(const std::string& publisherId);
inline constexpr char dataPrefix[] = "zor/v1/data/";
inline constexpr char clientPrefix[] = "zor/v1/client/";

// A unique publisher id for this process and factory: the name made topic-safe, host, pid, counter.
std::string makePublisherId(const char* publisherName);
}  // namespace ZorNames
