// SPDX-License-Identifier: MIT
// The movies of a run: file arguments, directories walked recursively, and lists of names.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "batch/options.h"

namespace reelscan::batch {

struct Movie {
    std::string path{};
    /// Set when the name failed while being listed (it vanished, or could not be looked at);
    /// the movie is then reported as failed without being opened.
    ErrorCode error = ErrorCode::None;
    std::string message{};
    /// The argument "-": one movie read from standard input.
    bool standardInput = false;
    /// A web archive: each movie record in it is converted as a movie of its own.
    bool archive = false;
    /// Found as an archive by a directory walk rather than named. Such archives are taken only
    /// by a run whose format is JSON lines, so a walk that wrote pages before still does.
    bool walkedArchive = false;
    /// The URL the movie was fetched from, as a --from list gives it after a tab; empty when
    /// none is given.
    std::string url{};
};

/// A name ends in ".qmv", in any case.
bool hasMovieSuffix(const std::string& name);

/// Lists the movies in input order: each argument (a file as it is, a directory walked in name
/// order; "-" standard input), then each list's names (a name, then optionally a tab and the
/// movie's URL). Web archives are marked by name, or with --sniff by their start. A list that
/// cannot be read is handed to `listFailed` with its message; the others are still read. Returns
/// false when `interrupted` became true while reading.
bool collectMovies(
    const Options& options, std::vector<Movie>& movies,
    const std::function<void(const std::string& list, const std::string& error)>& listFailed,
    const std::function<bool()>& interrupted);

}  // namespace reelscan::batch
