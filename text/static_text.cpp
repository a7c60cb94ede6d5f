#include "movie/movie_converter.h"

namespace reelscan {

void MovieConverter::handleText(bool) {}

bool MovieConverter::readTextRecord(uint32_t, uint32_t, FontRecord*&, int&, bool) { return false; }

}  // namespace reelscan
