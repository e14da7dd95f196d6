#pragma once
// zorbridge's `--version` and `--help`: what a person or an install check asks before anything is
// started. The help adds to the SCADA manager's options the environment the bridge reads (ZOR_*) and
// where its output goes.
//
// Thread: main only, before anything else runs.

// Handles `--version`/`-version` and `--help`/`-help`/`-h` when one of them is among the arguments:
// prints to standard output and returns true (the program then ends with 0). False otherwise.
bool handleInfoOptions(int argc, char** argv);
