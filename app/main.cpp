// SPDX-License-Identifier: MIT
#include <csignal>

#include "app/command_line.h"

int main(int argc, char** argv) {
    // A write beyond the file-size limit then fails like one to a full disk, reported with
    // status 1, instead of killing the process.
    std::signal(SIGXFSZ, SIG_IGN);
    return reelscan::runCommandLine(argc, argv);
}
