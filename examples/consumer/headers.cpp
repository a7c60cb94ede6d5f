// SPDX-License-Identifier: MIT
// Every public header compiles from the install, by its <reelscan/...> name: a program may
// derive its own converter from MovieConverter or MemoryMovieConverter.
#include <reelscan/movie/embed.h>
#include <reelscan/movie/error_code.h>
#include <reelscan/movie/memory_movie_converter.h>
#include <reelscan/movie/movie_converter.h>
#include <reelscan/movie/movie_reader.h>
#include <reelscan/movie/page_sink.h>
#include <reelscan/movie/version.h>
