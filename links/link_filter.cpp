#include "movie/movie_converter.h"

namespace reelscan {

void MovieConverter::emitLink(std::string_view) {}

bool MovieConverter::isLink(std::string_view) const { return false; }

bool MovieConverter::matchesList(std::string_view, std::string_view, bool) const { return false; }

std::optional<std::string_view> MovieConverter::startsWithNoCase(std::string_view, std::string_view) { return std::nullopt; }

}  // namespace reelscan
