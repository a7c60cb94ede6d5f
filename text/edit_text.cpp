#include "movie/movie_converter.h"

namespace reelscan {

void MovieConverter::handleEditText() {}

}  // namespace reelscan
