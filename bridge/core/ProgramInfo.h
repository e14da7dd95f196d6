#pragma once
// zorbridge's `--version`, and what its usage adds to the SCADA manager's options: the environment the
// bridge reads (ZOR_*) and where its output goes.
//
// Thread: main only, before anything else runs.

// Handles `--version`/`-version` when it is among the arguments: prints "zorbridge <version>" to
// standard output and returns true (the program then ends with 0). False otherwise.
bool handleVersionOption(int argc, char** argv);

// The environment, output and signal part of the usage, and the version, on standard output after the
// manager's options.
void printEnvironmentHelp();
