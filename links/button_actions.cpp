#include "movie/movie_converter.h"

namespace reelscan {

void MovieConverter::handleButton() {}

void MovieConverter::handleButton2() {}

}  // namespace reelscan
