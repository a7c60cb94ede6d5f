// SPDX-License-Identifier: MIT
// Every JSON line the tests produce is checked against the published schemas with a real
// validator (Debian's python3-jsonschema, run by /usr/bin/python3): the lines are kept as the
// tests read them, and checked once, when the test program ends.
#pragma once

#include <string>
#include <vector>

namespace reelscan::test {

/// Keeps `line` (one JSON line, without its line feed) to be checked when the tests end.
void checkAgainstSchema(const std::string& line);

/// What the validator says of `lines`: its status (0 when every line is valid) and its output,
/// one message per fault, "line N: ...".
struct Verdict {
    int status = -1;
    std::string output;
};
Verdict validateLines(const std::vector<std::string>& lines);

}  // namespace reelscan::test
