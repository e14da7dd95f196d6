#pragma once
// Starting and closing test server programs.
//
// A test server is started hidden: no window, its output discarded, detached from the tool so that it
// outlives neither more nor less than it would on its own. A program named without a folder is looked
// for beside the tool's executable.
//
// Closing: the tool asks every test server of this user on this machine that serves the tool's Bex
// system to close: every process of the same user whose executable is the configured test server
// program and whose name-server address (BEX_DNS_NODE, BEX_DNS_PORT in its environment) is the tool's
// own gets SIGTERM, on which a test server deregisters and ends. The search repeats until none is
// left or the time limit passes, so a test server that does not end cannot hold the tool up.
#include <QString>

#include <sys/types.h>

#include <vector>

namespace TestServers {

// The program's full path: as given when it names a folder, else beside the tool's executable.
QString ResolveProgram(const QString& program);

// Starts `program number`; false when the program could not be started. `pid` (if given) receives
// the started process's id.
bool Start(const QString& program, int number, qint64* pid = nullptr);

// Whether the process `pid` still runs (an ended one that is not yet reaped counts as ended).
bool Running(qint64 pid);

// The running test servers of `program` as described above.
std::vector<pid_t> Find(const QString& program);

// Asks each of them to close and waits at most `timeoutMs` for them to go. Returns how many were
// still running at the end.
int CloseAll(const QString& program, int timeoutMs);

}  // namespace TestServers
