#include "movie/movie_converter.h"

namespace reelscan {

void MovieConverter::handleFont() {}

void MovieConverter::handleFont2() {}

void MovieConverter::handleFontInfo(bool) {}

}  // namespace reelscan
