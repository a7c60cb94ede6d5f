// Every public header compiles from the install, on its own and together: a program may
// derive its own converter from MovieConverter or MemoryMovieConverter.
#include <movie/movie_converter.h>
#include <movie/memory_movie_converter.h>
#include <movie/embed.h>
#include <movie/movie_reader.h>
#include <movie/page_sink.h>
