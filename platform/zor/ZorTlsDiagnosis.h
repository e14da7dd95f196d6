#pragma once
// Internal: why a TLS connection to a broker failed, in the TLS library's own words. libmosquitto says
// only "A TLS error occurred."; after such a failure one handshake of our own, with the same files,
// tells an unknown authority from a wrong host name, an expired certificate or a port without TLS.
// Stateless; any thread. Blocks for at most a few seconds (connect and handshake time-outs).
#include <string>

#include "ZorBrokerSettings.h"

// "<what went wrong> (CA file ..., client certificate ...)": the files named, never their contents.
std::string diagnoseTls(const ZorBrokerSettings& settings, const std::string& host, int port);
