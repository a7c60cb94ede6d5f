// SPDX-License-Identifier: MIT
#include "batch/inputs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "batch/archive.h"

namespace reelscan::batch {

namespace {

std::string errorText(const char* what, int error) {
    return std::string(what) + ": " + std::strerror(error);
}

enum class Kind { Other, Movie, Archive };

/// Running out of descriptors or memory says nothing about the file: a walk that meets it
/// reports the name instead of passing over it.
bool outOfResources(int error) { return error == EMFILE || error == ENFILE || error == ENOMEM; }

/// The code of a name that could not be opened for `error`.
ErrorCode openFailure(int error) {
    if (error == EMFILE || error == ENFILE) return ErrorCode::OutOfDescriptors;
    if (error == ENOMEM) return ErrorCode::OutOfMemory;
    return ErrorCode::CannotOpen;
}

/// What the regular file at `path` shows itself to be by its first bytes: a plain or
/// compressed movie (by the first three bytes' signature) or a web archive; or the error that
/// kept it from being read when that says nothing about the file (see outOfResources).
std::optional<int> kindByContent(const std::string& path, Kind& kind) {
    kind = Kind::Other;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        if (outOfResources(errno)) return errno;
        return std::nullopt;
    }
    char start[3];
    const ssize_t got = pread(fd, start, sizeof start, 0);
    const int error = errno;
    if (got == 3 && (std::memcmp(start, "VMQ", 3) == 0 || std::memcmp(start, "KMQ", 3) == 0)) {
        kind = Kind::Movie;
    } else if (got >= 0 && startsLikeArchive(fd)) {
        kind = Kind::Archive;
    }
    close(fd);
    if (got < 0 && outOfResources(error)) return error;
    return std::nullopt;
}

Kind kindByName(const std::string& name) {
    if (hasMovieSuffix(name)) return Kind::Movie;
    return hasArchiveSuffix(name) ? Kind::Archive : Kind::Other;
}

std::string join(const std::string& dir, const std::string& name) {
    if (!dir.empty() && dir.back() == '/') return dir + name;
    return dir + "/" + name;
}

/// A walk of one directory tree, depth first, entries in byte order, taking movies by name or
/// signature, one entry at a time. Only real directories are entered, so links cannot make the
/// walk loop. A directory is open only while it is listed, so the depth of a tree costs no
/// descriptors.
class Walk {
public:
    /// Archives are taken only with `takeArchives`.
    Walk(const std::string& root, bool sniff, bool takeArchives, std::deque<Movie>& found)
        : sniff(sniff), takeArchives(takeArchives), found(found) {
        enter(root);
    }

    /// Looks at the next entry, adding to `found` what it takes; false once the walk is over.
    bool step() {
        if (stack.empty()) return false;
        Level& level = stack.back();
        if (level.next == level.entries.size()) {
            stack.pop_back();
            return true;
        }
        const auto& [name, type] = level.entries[level.next++];
        const std::string path = join(level.path, name);
        bool isDir = type == DT_DIR, isFile = type == DT_REG;
        if (type == DT_UNKNOWN || type == DT_LNK) {
            struct stat st;
            // Links are followed to files; a link to a directory is left alone.
            if (stat(path.c_str(), &st) != 0) {
                // Vanished since it was listed, or a dangling link: report it when it was
                // named as a movie or an archive.
                const int error = errno;
                const Kind kind = kindByName(name);
                if ((kind != Kind::Other || outOfResources(error)) &&
                    (kind != Kind::Archive || takeArchives)) {
                    found.push_back({.path = path,
                                     .error = openFailure(error),
                                     .message = errorText("cannot open", error)});
                }
                return true;
            }
            isFile = S_ISREG(st.st_mode);
            isDir = S_ISDIR(st.st_mode) && type != DT_LNK;
        }
        if (isDir) {
            enter(path);
            return true;
        }
        if (!isFile) return true;
        Kind kind = Kind::Other;
        if (!sniff) {
            kind = kindByName(name);
        } else if (const std::optional<int> error = kindByContent(path, kind)) {
            found.push_back({.path = path,
                             .error = openFailure(*error),
                             .message = errorText("cannot open", *error)});
            return true;
        }
        if (kind == Kind::Movie || (kind == Kind::Archive && takeArchives)) {
            found.push_back({.path = path, .archive = kind == Kind::Archive});
        }
        return true;
    }

private:
    struct Level {
        std::string path;
        std::vector<std::pair<std::string, unsigned char>> entries;
        size_t next = 0;
    };

    void enter(const std::string& path) {
        const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        DIR* dir = fd < 0 ? nullptr : fdopendir(fd);
        if (!dir) {
            const int error = errno;
            if (fd >= 0) close(fd);
            found.push_back(
                {.path = path,
                 .error = outOfResources(error) ? openFailure(error) : ErrorCode::CannotRead,
                 .message = errorText("cannot read the directory", error)});
            return;
        }
        Level level{path, {}, 0};
        errno = 0;
        while (const dirent* entry = readdir(dir)) {
            const char* name = entry->d_name;
            if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0) {
                level.entries.emplace_back(name, entry->d_type);
            }
            errno = 0;
        }
        const int error = errno;
        closedir(dir);
        // A listing cut short would drop the rest of the directory unseen.
        if (error != 0) {
            found.push_back({.path = path,
                             .error = ErrorCode::CannotRead,
                             .message = errorText("cannot read the directory", error)});
        }
        std::sort(level.entries.begin(), level.entries.end());
        stack.push_back(std::move(level));
    }

    const bool sniff, takeArchives;
    std::deque<Movie>& found;
    std::vector<Level> stack;
};

/// A named file is an archive by its name, or with `sniff` by its start; one that cannot be
/// opened is not looked at here.
bool isArchive(const std::string& path, bool sniff) {
    if (hasArchiveSuffix(path)) return true;
    Kind kind = Kind::Other;
    return sniff && !kindByContent(path, kind) && kind == Kind::Archive;
}

struct FileCloser {
    void operator()(FILE* f) const {
        if (f != stdin) std::fclose(f);
    }
};

}  // namespace

bool hasMovieSuffix(const std::string& name) {
    if (name.size() < 4) return false;
    const char* end = name.data() + name.size() - 4;
    return end[0] == '.' && (end[1] | 0x20) == 'q' && (end[2] | 0x20) == 'm' &&
           (end[3] | 0x20) == 'v';
}

struct Inputs::State {
    State(const Options& options, std::function<bool()> interrupted)
        : options(options), interrupted(std::move(interrupted)) {}
    ~State() { std::free(line); }

    /// The next name of the open list; false at its end, or when reading it failed or was
    /// interrupted (then `readError` is set).
    bool readName(Movie& movie) {
        const int delimiter = options.nulSeparated ? '\0' : '\n';
        ssize_t length;
        while ((length = getdelim(&line, &capacity, delimiter, list.get())) >= 0) {
            const bool whole = length > 0 && line[length - 1] == delimiter;
            // A read that fails inside a name leaves it cut short: it names nothing.
            if (!whole && std::ferror(list.get())) break;
            if (whole) --length;
            // Empty entries (blank lines, a doubled separator) name nothing.
            if (length == 0) continue;
            const std::string_view entry(line, static_cast<size_t>(length));
            const size_t tab = entry.find('\t');
            movie.path = entry.substr(0, tab);
            if (tab != std::string_view::npos) movie.url = entry.substr(tab + 1);
            movie.archive = isArchive(movie.path, options.sniff);
            if (movie.archive && !takeArchives) {
                movie.archive = false;
                movie.error = ErrorCode::NotAMovie;
                movie.message =
                    "a web archive: its movie records are written as JSON lines (--format "
                    "jsonl)";
            }
            return true;
        }
        readError = errno;
        return false;
    }

    const Options& options;
    const std::function<bool()> interrupted;
    bool takeArchives = false;
    /// What each argument is, looked at before the format is settled.
    enum class Argument { StandardInput, Directory, File, Archive };
    std::vector<Argument> arguments;
    size_t nextArgument = 0;
    std::optional<Walk> walk;
    /// Found by the walk and not yet handed out.
    std::deque<Movie> found;
    size_t nextList = 0;
    std::unique_ptr<FILE, FileCloser> list;
    char* line = nullptr;
    size_t capacity = 0;
    int readError = 0;
};

Inputs::Inputs(const Options& options, std::function<bool()> interrupted)
    : state(std::make_unique<State>(options, std::move(interrupted))) {
    for (const std::string& path : options.paths) {
        struct stat st;
        // Named files are taken whatever their name; one that cannot be opened fails when its
        // turn comes.
        using Argument = State::Argument;
        state->arguments.push_back(path == "-" ? Argument::StandardInput
                                   : stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)
                                       ? Argument::Directory
                                   : isArchive(path, options.sniff) ? Argument::Archive
                                                                    : Argument::File);
    }
}

Inputs::~Inputs() = default;

const std::string* Inputs::namedArchive() const {
    const auto& arguments = state->arguments;
    const auto archive = std::find(arguments.begin(), arguments.end(), State::Argument::Archive);
    if (archive == arguments.end()) return nullptr;
    return &state->options.paths[static_cast<size_t>(archive - arguments.begin())];
}

void Inputs::takeArchives(bool take) { state->takeArchives = take; }

Inputs::Next Inputs::next(Movie& movie) {
    State& s = *state;
    const Options& options = s.options;
    movie = Movie();
    for (;;) {
        if (!s.found.empty()) {
            movie = std::move(s.found.front());
            s.found.pop_front();
            return Next::Movie;
        }
        if (s.interrupted()) return Next::Interrupted;
        if (s.walk) {
            if (!s.walk->step()) s.walk.reset();
            continue;
        }
        if (s.nextArgument < options.paths.size()) {
            const size_t argument = s.nextArgument++;
            const std::string& path = options.paths[argument];
            const State::Argument kind = s.arguments[argument];
            if (kind == State::Argument::Directory) {
                s.walk.emplace(path, options.sniff, s.takeArchives, s.found);
                continue;
            }
            movie = {.path = path,
                     .standardInput = kind == State::Argument::StandardInput,
                     .archive = kind == State::Argument::Archive};
            return Next::Movie;
        }
        if (s.list) {
            if (s.readName(movie)) return Next::Movie;
            const bool failed = std::ferror(s.list.get()) != 0;
            s.list.reset();
            if (s.interrupted()) return Next::Interrupted;
            if (failed) {
                movie = {.path = options.lists[s.nextList - 1],
                         .message = errorText("cannot read the list", s.readError)};
                return Next::UnreadList;
            }
            continue;
        }
        if (s.nextList == options.lists.size()) return Next::End;
        const std::string& name = options.lists[s.nextList++];
        s.list.reset(name == "-" ? stdin : std::fopen(name.c_str(), "rb"));
        if (!s.list) {
            const int error = errno;
            // Opening a named pipe waits for its writer; a signal ends that wait.
            if (s.interrupted()) return Next::Interrupted;
            movie = {.path = name, .message = errorText("cannot open the list", error)};
            return Next::UnreadList;
        }
    }
}

}  // namespace reelscan::batch
