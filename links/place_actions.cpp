#include "movie/movie_converter.h"

namespace reelscan {

void MovieConverter::handlePlace2() {}

}  // namespace reelscan
