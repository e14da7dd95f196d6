#pragma once
// A port on 127.0.0.1 that nobody listens on just now, for a server a test or benchmark starts; 0 when
// none could be had.

namespace testsupport {

int freeLoopbackPort();

}  // namespace testsupport
