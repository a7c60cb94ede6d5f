// SPDX-License-Identifier: MIT
// What `reelscan --version` and `reelscan-batch --version` print.
#pragma once

#include "movie/version.h"

namespace reelscan {

/// The build number the usage text has always shown.
inline constexpr int buildNumber = 11;
/// The project's version, from CMake.
inline constexpr const char* projectVersion = REELSCAN_VERSION_STRING;

}  // namespace reelscan
