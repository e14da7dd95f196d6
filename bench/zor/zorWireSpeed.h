#pragma once
// Zor over MQTT at wire speed: one publication, 100-byte messages, against raw libmosquitto at QoS 0
// through the same broker. Both sides count the messages and check their sequence numbers.
// Returns false when a figure could not be measured or a message was lost or reordered.
bool benchZorWireSpeed(int brokerPort, const char* brokerUrl, bool quick);
