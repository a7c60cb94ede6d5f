#include "movie/movie_converter.h"

namespace reelscan {

Matrix MovieConverter::readMatrix() { return {}; }

ColorTransform MovieConverter::readColorTransform(bool) { return {}; }

void MovieConverter::readStyleArrays(bool) {}

bool MovieConverter::readShapeRecord(int32_t&, int32_t&, bool) { return true; }

}  // namespace reelscan
