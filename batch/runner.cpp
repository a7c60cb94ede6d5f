// SPDX-License-Identifier: MIT
#include "batch/runner.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "batch/archive.h"
#include "batch/digest.h"
#include "batch/earlier_run.h"
#include "batch/inputs.h"
#include "batch/records.h"

namespace reelscan::batch {

namespace {

using Clock = std::chrono::steady_clock;

/// The largest movie record taken from a web archive: far above any real movie, and a bound
/// on what one record can make the process hold.
constexpr uint64_t maxArchivedMovieBytes = uint64_t{256} << 20;

std::atomic<int> caughtSignal{0};

extern "C" void onSignal(int number) { caughtSignal.store(number); }

/// SIGINT and SIGTERM end the run in order; a second one (the handler resets itself) ends it
/// at once. Only the main thread takes them: workers block both, so their reads and writes are
/// never cut short.
void catchSignals() {
    struct sigaction action {};
    action.sa_handler = onSignal;
    action.sa_flags = SA_RESETHAND;  // no SA_RESTART: reading a list from a terminal stops
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // A closed pipe or a file past the size limit is a write error, reported as such, instead
    // of ending the process with pages half written.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
}

std::string errorText(const std::string& what, int error) {
    return what + ": " + std::strerror(error);
}

/// Whether standard error is a terminal that takes control sequences: progress is redrawn in
/// place only there. A dumb terminal (TERM unset, empty or "dumb") gets the summary alone.
bool terminalRedraws() {
    const char* term = std::getenv("TERM");
    return term && *term && std::strcmp(term, "dumb") != 0;
}

/// "1 movie", "2 movies".
std::string movieCount(size_t count) {
    return std::to_string(count) + (count == 1 ? " movie" : " movies");
}

/// Creates `dir` and its missing parents; other threads may be creating the same ones.
bool makeDirectories(const std::string& dir) {
    struct stat st;
    if (dir.empty() || stat(dir.c_str(), &st) == 0) return true;
    const size_t slash = dir.find_last_of('/');
    if (slash != std::string::npos && slash > 0 && !makeDirectories(dir.substr(0, slash))) {
        return false;
    }
    return mkdir(dir.c_str(), 0777) == 0 || errno == EEXIST;
}

bool writeAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t written = write(fd, data.data(), data.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        data.remove_prefix(static_cast<size_t>(written));
    }
    return true;
}

/// A stream of JSON lines: standard output or a named file.
class LineStream {
public:
    bool open(const std::string& path) {
        if (path.empty() || path == "-") {
            file = stdout;
            name = "standard output";
        } else {
            file = std::fopen(path.c_str(), "wb");
            name = path;
            if (!file) {
                error = errno;
                return false;
            }
        }
        std::setvbuf(file, nullptr, _IOFBF, 1 << 16);
        return true;
    }
    bool active() const { return file != nullptr; }
    bool write(const std::string& line) {
        if (!file || failed()) return false;
        if (std::fwrite(line.data(), 1, line.size(), file) != line.size() ||
            std::fputc('\n', file) == EOF) {
            error = errno;
        }
        return !failed();
    }
    bool close() {
        if (!file) return true;
        if ((std::fflush(file) != 0 || std::ferror(file)) && !failed()) error = errno ? errno : EIO;
        if (file != stdout && std::fclose(file) != 0 && !failed()) error = errno;
        file = nullptr;
        return !failed();
    }
    bool failed() const { return error != 0; }
    std::string message() const {
        return "error: cannot write to " + name + ": " + std::strerror(error);
    }

private:
    FILE* file = nullptr;
    std::string name;
    int error = 0;
};

/// One line's worth of work, numbered in input order: a movie of its own, or a record of a
/// web archive.
struct Item {
    size_t input = 0;  // in the run's movies
    /// A movie record, or the damage that ended (or interrupted) reading the archive.
    std::optional<ArchiveRecord> record{};
    /// Why an archive could not be opened: it fails as a file would.
    std::string openError{};
};

/// What a worker hands back for an item.
struct Result {
    size_t input = 0;
    Outcome outcome{};
    /// The archive's damage, in words, instead of a movie.
    std::string damage{};
};

/// "1 record", "2 records".
std::string recordCount(uint64_t count) {
    return std::to_string(count) + (count == 1 ? " record" : " records");
}

class Run {
public:
    Run(const Options& options, std::vector<Movie> movies, std::optional<EarlierRun> earlier)
        : options(options),
          movies(std::move(movies)),
          earlier(std::move(earlier)),
          window(4 * static_cast<size_t>(options.jobs)),
          withArchives(std::any_of(this->movies.begin(), this->movies.end(),
                                   [](const Movie& m) { return m.archive; })),
          onTerminal(!options.quiet && isatty(STDERR_FILENO)),
          showProgress(onTerminal && terminalRedraws()) {
        const mode_t mask = umask(0);
        umask(mask);
        pageMode = 0666 & ~mask;
    }

    /// Opens the streams; false (reported) when one cannot be opened.
    bool openStreams() {
        if (options.format == Format::Jsonl && !out.open(options.output)) {
            report(out.message());
            return false;
        }
        if (!options.index.empty() && !index.open(options.index)) {
            report(index.message());
            return false;
        }
        return true;
    }

    int execute(bool listsFailed) {
        start = Clock::now();
        // Workers inherit the blocked signals; the main thread takes them back afterwards.
        sigset_t stopSignals, previous;
        sigemptyset(&stopSignals);
        sigaddset(&stopSignals, SIGINT);
        sigaddset(&stopSignals, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &stopSignals, &previous);
        std::vector<std::thread> workers;
        for (unsigned i = 0; i < options.jobs; ++i) workers.emplace_back([this] { work(); });
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);

        {
            // Workers wake this thread at every movie; the line is redrawn four times a
            // second at most.
            constexpr auto interval = std::chrono::milliseconds(250);
            auto drawn = start;
            std::unique_lock lock(mutex);
            while (running > 0) {
                changed.wait_for(lock, interval);
                if (caughtSignal.load() != 0 && !stopping) {
                    stopping = true;
                    changed.notify_all();
                }
                if (showProgress && Clock::now() - drawn >= interval) {
                    drawProgress(false);
                    drawn = Clock::now();
                }
            }
        }
        for (std::thread& worker : workers) worker.join();
        // Records left unread when the run stopped are not counted.
        if (archive) closeArchive();

        bool streamsFailed = false;
        for (LineStream* stream : {&out, &index}) {
            if (!stream->failed() && !stream->close()) {
                report(stream->message());
                streamsFailed = true;
            }
            streamsFailed = streamsFailed || stream->failed();
        }
        if (onTerminal) drawProgress(true);
        if (const int signal = caughtSignal.load()) return 128 + signal;
        return (failed > 0 || archiveFailures > 0 || listsFailed || streamsFailed) ? 1 : 0;
    }

    /// A line on standard error, clearing the progress line first.
    void report(const std::string& line) {
        if (options.quiet) return;
        std::string text = showProgress ? "\r\033[K" : "";
        text += "reelscan-batch: " + line + "\n";
        std::fputs(text.c_str(), stderr);
    }

private:
    void work() {
        for (;;) {
            Item item;
            size_t number;
            {
                std::unique_lock lock(mutex);
                if (!take(lock, item, number)) break;
            }
            Result result{.input = item.input};
            if (!item.openError.empty()) {
                result.outcome.fail(ErrorCode::CannotOpen, item.openError);
            } else if (item.record && item.record->outcome != ArchiveRecord::Outcome::Movie) {
                result.damage =
                    "at offset " + std::to_string(item.record->offset) + ": " + item.record->reason;
            } else {
                result.outcome = convert(movies[item.input], item.record);
            }
            std::lock_guard lock(mutex);
            pending.emplace(number, std::move(result));
            emitReady();
            changed.notify_all();
        }
        std::lock_guard lock(mutex);
        --running;
        changed.notify_all();
    }

    /// The next item and its number in input order; false when there is none or the run
    /// stops. Called with the lock held. One worker at a time reads archives (with `feeding`
    /// set, outside the lock), so their records are numbered in archive order.
    bool take(std::unique_lock<std::mutex>& lock, Item& item, size_t& number) {
        for (;;) {
            // Results are written in input order, so a worker waits rather than run far ahead
            // of a slow movie.
            changed.wait(lock, [&] {
                return stopping || (!feeding && (next < emitted + window || noMoreInput()));
            });
            // A signal stops the run before the next movie, without waiting for the main
            // thread to notice it.
            if (caughtSignal.load() != 0) stopping = true;
            if (stopping || noMoreInput()) {
                if (noMoreInput()) inputsDone = true;
                return false;
            }
            if (!archive) {
                const size_t input = nextInput++;
                const Movie& movie = movies[input];
                if (!movie.archive || movie.error != ErrorCode::None) {
                    item = {.input = input};
                    number = next++;
                    return true;
                }
                feeding = true;
                lock.unlock();
                const int fd = open(movie.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
                const int problem = errno;
                lock.lock();
                feeding = false;
                changed.notify_all();
                if (fd < 0) {
                    item = {.input = input, .openError = errorText("cannot open", problem)};
                    number = next++;
                    return true;
                }
                archive.emplace(input, fd);
                continue;
            }
            feeding = true;
            lock.unlock();
            ArchiveRecord record;
            bool more;
            // Records that are not movies give no line; a signal stops the search.
            while ((more = archive->reader.next(record)) &&
                   record.outcome == ArchiveRecord::Outcome::Skipped && caughtSignal.load() == 0) {
            }
            lock.lock();
            feeding = false;
            changed.notify_all();
            if (more && record.outcome != ArchiveRecord::Outcome::Skipped) {
                item = {.input = archive->input, .record = std::move(record)};
                number = next++;
                return true;
            }
            if (more) continue;  // stopped by a signal: seen at the top
            closeArchive();
        }
    }

    bool noMoreInput() const { return !archive && nextInput >= movies.size(); }

    /// Adds the open archive's counts to the run's and closes it. Called with the lock held.
    void closeArchive() {
        const ArchiveCounts& counts = archive->reader.counts();
        archiveTotals.records += counts.records;
        archiveTotals.movies += counts.movies;
        archiveTotals.skipped += counts.skipped;
        archiveTotals.failed += counts.failed;
        archive.reset();
    }

    /// Writes the finished results that come next in input order. Called with the lock held.
    void emitReady() {
        for (auto it = pending.begin(); it != pending.end() && it->first == emitted;
             it = pending.erase(it), ++emitted) {
            const Movie& movie = movies[it->second.input];
            if (!it->second.damage.empty()) {
                ++archiveFailures;
                report(movie.path + ": error: " + it->second.damage);
                continue;
            }
            const Outcome& outcome = it->second.outcome;
            ++done;
            if (outcome.skipped) ++skipped;
            if (!outcome.ok) {
                ++failed;
                report((movie.standardInput ? "standard input" : movie.path) +
                       ": error: " + outcome.message);
            }
            LineStream& stream = options.format == Format::Jsonl ? out : index;
            if (stream.active() && !stream.failed()) {
                // A record's archive is named in its place, not as the movie's name.
                const MoviePath path =
                    movie.standardInput || outcome.archive ? std::nullopt : MoviePath(movie.path);
                const std::string line = options.format == Format::Jsonl
                                             ? movieRecord(path, options.convert, outcome)
                                             : indexRecord(path, options.convert, outcome);
                if (!stream.write(line)) {
                    report(stream.message());
                    stopping = true;
                }
            }
        }
    }

    Outcome convert(const Movie& movie, std::optional<ArchiveRecord>& record) {
        const auto began = Clock::now();
        Outcome outcome;
        if (record) {
            convertRecord(movie, *record, outcome);
        } else {
            convertInto(movie, outcome);
        }
        outcome.milliseconds =
            std::chrono::duration<double, std::milli>(Clock::now() - began).count();
        return outcome;
    }

    /// A movie record of the archive `movie`: always a JSON line.
    void convertRecord(const Movie& movie, ArchiveRecord& record, Outcome& outcome) {
        outcome.url = std::move(record.url);
        outcome.archive = ArchivePlace{.file = movie.path,
                                       .offset = record.offset,
                                       .length = record.length,
                                       .recordId = std::move(record.recordId),
                                       .date = std::move(record.date)};
        std::string bytes = std::move(record.payload);
        outcome.read = true;
        outcome.size = bytes.size();
        outcome.sha256 = sha256Hex(bytes);
        bytesRead.fetch_add(bytes.size(), std::memory_order_relaxed);
        ConvertOptions convertOptions = options.convert;
        convertOptions.baseUrl = outcome.url;
        outcome.conversion = convertToHtml(bytes, convertOptions);
        bytes = std::string();
        if (!outcome.conversion.ok) {
            takeFailure(outcome, outcome.conversion);
            return;
        }
        outcome.conversion.page = std::string();
        outcome.ok = true;
    }

    void convertInto(const Movie& movie, Outcome& outcome) {
        if (movie.error != ErrorCode::None) {
            outcome.fail(movie.error, movie.message);
            return;
        }
        outcome.url = movie.url;
        // A page goes to a file beside the movie or under --out-dir; that of a movie read from
        // standard input goes to standard output.
        const bool html = options.format == Format::Html;
        const bool toFile = html && !movie.standardInput;
        std::string target;
        if (toFile && !pagePath(movie.path, target, outcome)) return;

        const int fd = movie.standardInput
                           ? STDIN_FILENO
                           : open(movie.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) {
            outcome.fail(ErrorCode::CannotOpen, errorText("cannot open", errno));
            return;
        }
        std::string bytes;
        const bool wasRead = readMovie(movie, fd, target, bytes, outcome);
        if (!movie.standardInput) close(fd);
        if (!wasRead || outcome.skipped) return;
        outcome.read = true;
        outcome.size = bytes.size();
        outcome.sha256 = sha256Hex(bytes);
        bytesRead.fetch_add(bytes.size(), std::memory_order_relaxed);

        if (movie.url.empty()) {
            outcome.conversion = convertToHtml(bytes, options.convert);
        } else {
            ConvertOptions convertOptions = options.convert;
            convertOptions.baseUrl = movie.url;
            outcome.conversion = convertToHtml(bytes, convertOptions);
        }
        bytes = std::string();  // the movie leaves memory before the page is written
        Conversion& conversion = outcome.conversion;
        if (!conversion.ok) {
            takeFailure(outcome, conversion);
            return;
        }
        if (toFile) {
            if (!writePage(target, conversion.page, outcome)) return;
            outcome.page = target;
        } else if (html && !writeAll(STDOUT_FILENO, conversion.page)) {
            outcome.fail(ErrorCode::WriteFailed,
                         errorText("cannot write to standard output", errno));
            return;
        }
        conversion.page = std::string();
        outcome.ok = true;
    }

    /// Reads the open movie whole; with --skip-existing, first sees whether the earlier run
    /// converted it as this one would.
    bool readMovie(const Movie& movie, int fd, const std::string& target, std::string& bytes,
                   Outcome& outcome) {
        struct stat st;
        if (fstat(fd, &st) != 0) {
            outcome.fail(ErrorCode::CannotRead, errorText("cannot read", errno));
            return false;
        }
        // Standard input has no file of its own: whatever it was redirected from is not named.
        if (S_ISREG(st.st_mode) && !movie.standardInput) {
            outcome.modified = modificationTime(st.st_mtim);
        }
        if (S_ISDIR(st.st_mode)) {
            outcome.fail(ErrorCode::CannotRead, errorText("cannot read", EISDIR));
            return false;
        }
        if (isDone(movie.path, st, target, outcome)) return true;
        if (S_ISREG(st.st_mode)) bytes.reserve(static_cast<size_t>(st.st_size) + 1);
        for (;;) {
            if (bytes.size() == bytes.capacity()) bytes.reserve(bytes.capacity() * 2 + 65536);
            const size_t room = bytes.capacity() - bytes.size();
            const size_t before = bytes.size();
            bytes.resize(bytes.capacity());
            const ssize_t got = read(fd, bytes.data() + before, room);
            if (got < 0 && errno == EINTR) {
                bytes.resize(before);
                continue;
            }
            if (got < 0) {
                outcome.fail(ErrorCode::CannotRead, errorText("cannot read", errno));
                return false;
            }
            bytes.resize(before + static_cast<size_t>(got));
            if (got == 0) return true;
        }
    }

    /// With --skip-existing: whether the earlier run's index shows the movie of `st`
    /// converted, unchanged since, its page at `target` still there; if so, the outcome is the
    /// earlier run's.
    bool isDone(const std::string& path, const struct stat& st, const std::string& target,
                Outcome& outcome) {
        if (!earlier || !S_ISREG(st.st_mode)) return false;
        const EarlierRecord* record = earlier->find(path);
        struct stat page;
        if (!record || record->size != static_cast<uint64_t>(st.st_size) ||
            record->modified != outcome.modified || record->page != target ||
            stat(target.c_str(), &page) != 0 || !S_ISREG(page.st_mode)) {
            return false;
        }
        outcome.ok = true;
        outcome.skipped = true;
        outcome.read = true;
        outcome.size = record->size;
        outcome.sha256 = record->sha256;
        outcome.conversion.version = record->version;
        outcome.conversion.compressed = record->compressed;
        outcome.page = target;
        outcome.textCount = record->textCount;
        outcome.linkCount = record->linkCount;
        return true;
    }

    /// Where the page of `moviePath` goes: beside it, or under --out-dir at the same relative
    /// path. A path that climbs out of the current directory has no place there.
    bool pagePath(const std::string& moviePath, std::string& target, Outcome& outcome) {
        std::string name = moviePath;
        if (hasMovieSuffix(name)) name.resize(name.size() - 4);
        name += ".html";
        if (options.outDir.empty()) {
            target = name;
            return true;
        }
        target = options.outDir;
        size_t begin = 0;
        while (begin <= name.size()) {
            size_t end = name.find('/', begin);
            if (end == std::string::npos) end = name.size();
            const std::string_view part(name.data() + begin, end - begin);
            begin = end + 1;
            if (part.empty() || part == ".") continue;
            if (part == "..") {
                outcome.fail(ErrorCode::OutsideOutDir,
                             "the path leads out of the current directory, so it has no place "
                             "under the output directory");
                return false;
            }
            if (target.back() != '/') target += '/';
            target += part;
        }
        return true;
    }

    /// Writes the page to a temporary file beside its place and renames it there, so a page is
    /// whole or absent.
    bool writePage(const std::string& target, const std::string& page, Outcome& outcome) {
        const size_t slash = target.find_last_of('/');
        const std::string dir = slash == std::string::npos ? "." : target.substr(0, slash + 1);
        if (!options.outDir.empty() && !makeDirectories(target.substr(0, slash))) {
            outcome.fail(ErrorCode::WriteFailed,
                         errorText("cannot create the directory of " + target, errno));
            return false;
        }
        std::string temporary = dir + (dir.back() == '/' ? "" : "/") + ".reelscan-batch-XXXXXX";
        const int fd = mkostemp(temporary.data(), O_CLOEXEC);
        if (fd < 0) {
            outcome.fail(ErrorCode::WriteFailed, errorText("cannot write " + target, errno));
            return false;
        }
        bool written = fchmod(fd, pageMode) == 0 && writeAll(fd, page);
        int problem = errno;
        if (close(fd) != 0 && written) {
            written = false;
            problem = errno;
        }
        if (written && rename(temporary.c_str(), target.c_str()) != 0) {
            written = false;
            problem = errno;
        }
        if (!written) {
            unlink(temporary.c_str());
            outcome.fail(ErrorCode::WriteFailed, errorText("cannot write " + target, problem));
        }
        return written;
    }

    /// Called with the lock held.
    void drawProgress(bool final) {
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
        const double megabytes = static_cast<double>(bytesRead.load()) / 1e6;
        const size_t total = movies.size();
        char line[512];
        if (final) {
            std::string archives;
            if (withArchives) {
                archives = "; archives: " + recordCount(archiveTotals.records) + " read, " +
                           movieCount(archiveTotals.movies) + ", " +
                           std::to_string(archiveTotals.skipped) + " skipped, " +
                           std::to_string(archiveFailures) + " failed";
            }
            std::snprintf(line, sizeof line,
                          "%sreelscan-batch: %s, %zu converted, %zu skipped, %zu failed in %.1f s "
                          "(%.0f movies/s, %.1f MB/s)%s%s\n",
                          showProgress ? "\r\033[K" : "", movieCount(done).c_str(),
                          done - failed - skipped, skipped, failed, seconds, rate,
                          seconds > 0 ? megabytes / seconds : 0, archives.c_str(),
                          inputsDone ? "" : ", interrupted");
        } else if (withArchives) {
            // How many movies the archives hold is known only once they are read.
            std::snprintf(line, sizeof line, "\r\033[K%s, %zu failed, %.0f movies/s, %.1f MB/s",
                          movieCount(done).c_str(), failed + archiveFailures, rate,
                          seconds > 0 ? megabytes / seconds : 0);
        } else {
            const double left = rate > 0 ? static_cast<double>(total - done) / rate : 0;
            std::snprintf(line, sizeof line,
                          "\r\033[K%zu/%s, %zu failed, %.0f movies/s, %.1f MB/s, %.0f s left", done,
                          movieCount(total).c_str(), failed, rate,
                          seconds > 0 ? megabytes / seconds : 0, left);
        }
        std::fputs(line, stderr);
    }

    const Options& options;
    const std::vector<Movie> movies;
    /// With --skip-existing, what the earlier run's index shows converted.
    const std::optional<EarlierRun> earlier;
    const size_t window;
    const bool withArchives;  // the summary counts their records
    const bool onTerminal;    // failures clear the progress line; a summary ends the run
    const bool showProgress;  // the progress line is redrawn in place
    mode_t pageMode = 0644;
    Clock::time_point start;
    LineStream out, index;

    /// The archive being read, and the input it is.
    struct OpenArchive {
        OpenArchive(size_t input, int fd)
            : input(input), fd(fd), reader(fd, maxArchivedMovieBytes) {}
        ~OpenArchive() { close(fd); }
        OpenArchive(const OpenArchive&) = delete;
        OpenArchive& operator=(const OpenArchive&) = delete;
        size_t input;
        int fd;
        ArchiveReader reader;
    };

    std::mutex mutex;
    std::condition_variable changed;
    size_t nextInput = 0;  // the next input to take
    std::optional<OpenArchive> archive;
    bool feeding = false;  // a worker is reading the inputs outside the lock
    bool inputsDone = false;
    size_t next = 0;     // the number of the next item
    size_t emitted = 0;  // items whose results are written
    std::map<size_t, Result> pending;
    unsigned running = options.jobs;
    bool stopping = false;
    size_t done = 0, failed = 0, skipped = 0;
    ArchiveCounts archiveTotals;
    size_t archiveFailures = 0;  // damage and records too large, each reported
    std::atomic<uint64_t> bytesRead{0};
};

}  // namespace

int runBatch(const Options& options) {
    catchSignals();
    std::vector<Movie> movies;
    bool listsFailed = false;
    const auto listFailed = [&](const std::string& list, const std::string& error) {
        if (!options.quiet)
            std::fprintf(stderr, "reelscan-batch: %s: error: %s\n", list.c_str(), error.c_str());
        listsFailed = true;
    };
    if (!collectMovies(options, movies, listFailed, [] { return caughtSignal.load() != 0; })) {
        return 128 + caughtSignal.load();
    }
    Options settled = options;
    const auto archive =
        std::find_if(movies.begin(), movies.end(), [](const Movie& m) { return m.archive; });
    if (!settleFormat(settled, archive == movies.end() ? nullptr : &archive->path)) return 2;
    // The earlier run's index is read before the new one takes its place.
    std::optional<EarlierRun> earlier;
    if (settled.skipExisting) earlier = EarlierRun::read(settled.index, settled.convert);
    Run run(settled, std::move(movies), std::move(earlier));
    if (!run.openStreams()) return 1;
    return run.execute(listsFailed);
}

}  // namespace reelscan::batch
