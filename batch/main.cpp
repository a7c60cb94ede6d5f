// SPDX-License-Identifier: MIT
#include "batch/options.h"
#include "batch/runner.h"

// Runs the batch only when parsing yields options; otherwise exits with the status the parser
// chose.
int main(int argc, char** argv) {
    reelscan::batch::CommandLine commandLine = reelscan::batch::parseCommandLine(argc, argv);
    if (!commandLine.options) return commandLine.exitStatus;
    return reelscan::batch::runBatch(*commandLine.options);
}
