#include "movie/movie_converter.h"

namespace reelscan {

void MovieConverter::scanActions() {}

}  // namespace reelscan
