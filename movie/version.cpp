// SPDX-License-Identifier: MIT
#include "movie/version.h"

namespace reelscan {

const char* version() { return REELSCAN_VERSION_STRING; }

}  // namespace reelscan
