// SPDX-License-Identifier: MIT
#pragma once

namespace reelscan {

/// The program's entry: takes main's whole argument vector (the program name at argv[0] is
/// skipped), converts, and returns the process exit status: 0 when the page was written, 1 when
/// the conversion failed, -1 after a command-line error or an empty command line.
int runCommandLine(int argc, char** argv);

}  // namespace reelscan
