// SPDX-License-Identifier: MIT
// The movies of a run: file arguments, directories walked recursively, and lists of names.
#pragma once

#include <functional>
#include <memory>
#include <string>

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
    /// The URL the movie was fetched from, as a --from list gives it after a tab; empty when
    /// none is given.
    std::string url{};
};

/// A name ends in ".qmv", in any case.
bool hasMovieSuffix(const std::string& name);

/// The movies of a run in input order, found as the run asks for them: each argument (a file
/// as it is, a directory walked depth first in byte order of names; "-" standard input), then
/// each list's names (a name, then optionally a tab and the movie's URL). The first movie can
/// convert while directories are still walked and lists read, and a list of any length costs
/// the memory of one name. Web archives are marked by name, or with --sniff by their start.
class Inputs {
public:
    enum class Next {
        Movie,
        /// A list that could not be opened or read: `path` names it and `message` says why,
        /// after every name read from it.
        UnreadList,
        End,
        /// `interrupted` became true: a signal also ends the wait for a list's writer or for
        /// a line from a terminal.
        Interrupted,
    };

    /// Looks at the arguments only (which are directories, which archives).
    Inputs(const Options& options, std::function<bool()> interrupted);
    ~Inputs();
    Inputs(const Inputs&) = delete;
    Inputs& operator=(const Inputs&) = delete;

    /// The first web archive among the arguments, which settles the format; null when none.
    const std::string* namedArchive() const;

    /// Whether the run reads archives found by walks or named in lists, which only a run that
    /// writes JSON lines does. Otherwise a walk leaves them alone, as walks that wrote pages
    /// always did, and a listed one fails as not a movie, saying why. Set before `next`.
    void takeArchives(bool take);

    Next next(Movie& movie);

private:
    struct State;
    std::unique_ptr<State> state;
};

}  // namespace reelscan::batch
