#pragma once
// Internal: which publication names the library accepts, and the MQTT topics it uses.
#include <string>

namespace ZorNames {
// Longest publication name accepted, in bytes (an MQTT topic holds at most 65,535).
constexpr size_t maxPublicationName = 32000;

// Throws ZorException naming the problem when `name` cannot be a publication name.
void checkPublicationName(const char* name);

// Topic of a publication's data messages (retained), and of a publisher's liveness marker. In the
// latter every byte of the id other than a letter, a digit or '-' is written as '_' and two lower-case
// hex digits, since cluster brokers do not carry '@', '.' or spaces in topics.
std::string dataTopic(const std::string& publication);
std::string clientTopic(const std::string& publisherId);
// The publisher id of a liveness topic, from the part after clientPrefix; false when it is not one
// clientTopic makes.
bool publisherIdOfClientTopic(const char* rest, std::string& publisherId);
inline constexpr char dataPrefix[] = "zor/v1/data/";
inline constexpr char clientPrefix[] = "zor/v1/client/";

// A unique publisher id for this process and factory: the name made topic-safe, host, pid, counter.
std::string makePublisherId(const char* publisherName);
}  // namespace ZorNames
