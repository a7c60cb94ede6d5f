/*
 * Converts a movie that holds no tags and expects success with an empty page body.
 */
#include <gtest/gtest.h>

#include "tests/support/convert.h"
#include "tests/support/movie_builder.h"

using namespace reelscan::test;

TEST(Smoke, EmptyMovieWritesFrame) {
    auto r = convertMovie(movie(""));
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(bodyOf(r.page), "");
}
