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
#include <memory>
#include <optional>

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

/// Walks `root` depth first, entries in byte order, taking movies by name or signature. Only
/// real directories are entered, so links cannot make the walk loop. A directory is open only
/// while it is listed, so the depth of a tree costs no descriptors.
void walk(const std::string& root, bool sniff, std::vector<Movie>& movies,
          const std::function<bool()>& interrupted) {
    struct Level {
        std::string path;
        std::vector<std::pair<std::string, unsigned char>> entries;
        size_t next = 0;
    };
    std::vector<Level> stack;
    auto enter = [&](const std::string& path) {
        const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        DIR* dir = fd < 0 ? nullptr : fdopendir(fd);
        if (!dir) {
            const int error = errno;
            if (fd >= 0) close(fd);
            movies.push_back(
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
            movies.push_back({.path = path,
                              .error = ErrorCode::CannotRead,
                              .message = errorText("cannot read the directory", error)});
        }
        std::sort(level.entries.begin(), level.entries.end());
        stack.push_back(std::move(level));
    };
    enter(root);
    while (!stack.empty() && !interrupted()) {
        Level& level = stack.back();
        if (level.next == level.entries.size()) {
            stack.pop_back();
            continue;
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
                if (kind != Kind::Other || outOfResources(error)) {
                    movies.push_back({.path = path,
                                      .error = openFailure(error),
                                      .message = errorText("cannot open", error),
                                      .walkedArchive = kind == Kind::Archive});
                }
                continue;
            }
            isFile = S_ISREG(st.st_mode);
            isDir = S_ISDIR(st.st_mode) && type != DT_LNK;
        }
        if (isDir) {
            enter(path);
        } else if (isFile && sniff) {
            Kind kind;
            if (const std::optional<int> error = kindByContent(path, kind)) {
                movies.push_back({.path = path,
                                  .error = openFailure(*error),
                                  .message = errorText("cannot open", *error)});
            } else if (kind != Kind::Other) {
                movies.push_back({.path = path,
                                  .archive = kind == Kind::Archive,
                                  .walkedArchive = kind == Kind::Archive});
            }
        } else if (isFile) {
            const Kind kind = kindByName(name);
            if (kind != Kind::Other) {
                movies.push_back({.path = path,
                                  .archive = kind == Kind::Archive,
                                  .walkedArchive = kind == Kind::Archive});
            }
        }
    }
}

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

bool collectMovies(const Options& options, std::vector<Movie>& movies,
                   const std::function<void(const std::string&, const std::string&)>& listFailed,
                   const std::function<bool()>& interrupted) {
    for (const std::string& path : options.paths) {
        struct stat st;
        if (path == "-") {
            movies.push_back({.path = path, .standardInput = true});
        } else if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            walk(path, options.sniff, movies, interrupted);
        } else {
            // Named files are taken whatever their name; one that cannot be opened fails when
            // its turn comes.
            movies.push_back({.path = path, .archive = isArchive(path, options.sniff)});
        }
        if (interrupted()) return false;
    }
    const int delimiter = options.nulSeparated ? '\0' : '\n';
    for (const std::string& list : options.lists) {
        std::unique_ptr<FILE, FileCloser> in(list == "-" ? stdin : std::fopen(list.c_str(), "rb"));
        if (!in) {
            // Opening a named pipe waits for its writer; a signal ends that wait.
            if (interrupted()) return false;
            listFailed(list, errorText("cannot open the list", errno));
            continue;
        }
        char* line = nullptr;
        size_t capacity = 0;
        ssize_t length;
        while ((length = getdelim(&line, &capacity, delimiter, in.get())) >= 0) {
            if (length > 0 && line[length - 1] == delimiter) --length;
            // Empty entries (blank lines, a doubled separator) name nothing.
            if (length == 0) continue;
            const std::string_view entry(line, static_cast<size_t>(length));
            const size_t tab = entry.find('\t');
            Movie movie{.path = std::string(entry.substr(0, tab))};
            if (tab != std::string_view::npos) movie.url = entry.substr(tab + 1);
            movie.archive = isArchive(movie.path, options.sniff);
            movies.push_back(std::move(movie));
        }
        const int error = errno;
        const bool failed = std::ferror(in.get()) != 0;
        std::free(line);
        if (interrupted()) return false;
        if (failed) listFailed(list, errorText("cannot read the list", error));
    }
    return true;
}

}  // namespace reelscan::batch
