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
#include <ctime>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "batch/archive.h"
#include "batch/descriptor_io.h"
#include "batch/digest.h"
#include "batch/earlier_run.h"
#include "batch/held_bytes.h"
#include "batch/inputs.h"
#include "batch/records.h"
#include "movie/conversion_stream.h"

namespace reelscan::batch {

namespace {

using Clock = std::chrono::steady_clock;

/// The largest movie record taken from a web archive: far above any real movie, and a bound
/// on what one record can make the process hold.
constexpr uint64_t maxArchivedMovieBytes = uint64_t{256} << 20;

/// What the lines waiting for their turn (and their items while their movies convert), and a
/// page bound for standard output, may hold in memory together; past it they go to temporary
/// files. With this, what movies show never decides the memory a run needs.
constexpr uint64_t heldInMemory = uint64_t{8} << 20;

/// The most memory a worker keeps from one movie's read for the next: as much as the
/// converter keeps of its areas. A larger buffer is given back after its movie.
constexpr size_t keptReadBytes = size_t{8} << 20;

/// A movie's bytes as read, in memory each worker keeps from movie to movie, so that reading a
/// movie neither clears nor maps fresh memory.
class ReadBuffer {
public:
    /// Room for `size` bytes in all, keeping the first `filled`; std::bad_alloc when the
    /// memory cannot be had.
    char* reserve(size_t size) {
        if (size > capacity) {
            auto grown = std::make_unique_for_overwrite<char[]>(size);
            if (filled > 0) std::memcpy(grown.get(), area.get(), filled);
            area = std::move(grown);
            capacity = size;
        }
        return area.get();
    }
    std::string_view bytes() const { return {area.get(), filled}; }
    /// Done with the movie: its bytes go, and its memory too when it is large.
    void clear() {
        filled = 0;
        if (capacity > keptReadBytes) {
            area.reset();
            capacity = 0;
        }
    }
    size_t filled = 0;

private:
    std::unique_ptr<char[]> area;
    size_t capacity = 0;
};

/// How much of a page is gathered before it goes to its file: most pages are written whole,
/// at once, once their movie has converted.
constexpr size_t pageBuffer = size_t{64} << 10;

std::atomic<int> caughtSignal{0};

/// A temporary page, as the signal handler sees it. A worker marks its slot Busy while it
/// creates or renames the file (the handler then waits a moment), Named while the file exists
/// under its temporary name (the handler may claim it and remove it), Idle otherwise.
struct PageSlot {
    enum State : int { Idle, Busy, Named, Claimed };
    std::atomic<int> state{Idle};
    int dir = -1;
    char name[32] = {};
};
static_assert(std::atomic<int>::is_always_lock_free, "slots are read in a signal handler");

std::atomic<PageSlot*> pageSlots{nullptr};
std::atomic<size_t> pageSlotCount{0};
/// Set by the second signal: no temporary page is created or renamed from then on.
std::atomic<bool> dying{false};

/// Removes every temporary page and lets no new one appear; only async-signal-safe calls.
void removeTemporaryPages() {
    dying.store(true);
    PageSlot* slots = pageSlots.load();
    const size_t count = pageSlotCount.load();
    for (size_t i = 0; slots && i < count; ++i) {
        PageSlot& slot = slots[i];
        for (;;) {
            int state = slot.state.load();
            if (state == PageSlot::Idle || state == PageSlot::Claimed) break;
            if (state == PageSlot::Named) {
                if (slot.state.compare_exchange_strong(state, PageSlot::Claimed)) {
                    unlinkat(slot.dir, slot.name, 0);
                    break;
                }
                continue;
            }
            const timespec pause{0, 100'000};  // a create or a rename is under way
            nanosleep(&pause, nullptr);
        }
    }
}

/// The first SIGINT or SIGTERM ends the run in order; a second one ends it at once, leaving
/// whole pages only, and the process ends by that signal.
extern "C" void onSignal(int number) {
    if (caughtSignal.exchange(number) == 0) return;
    removeTemporaryPages();
    struct sigaction fatal {};
    fatal.sa_handler = SIG_DFL;
    sigemptyset(&fatal.sa_mask);
    sigaction(number, &fatal, nullptr);
    raise(number);  // delivered as the handler returns
}

sigset_t stopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

/// Only the main thread takes SIGINT and SIGTERM: workers block both, so their reads and
/// writes are never cut short. Each holds the other back while its handler runs, so the
/// removal of temporary pages is never cut short either.
void catchSignals() {
    struct sigaction action {};
    action.sa_handler = onSignal;
    action.sa_flags = 0;  // no SA_RESTART: reading a list from a terminal stops
    action.sa_mask = stopSignals();
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // A closed pipe or a file past the size limit is a write error, reported as such, instead
    // of ending the process with pages half written.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
}

/// Holds SIGINT and SIGTERM back on this thread while it lives: the handler waits for Busy
/// slots, so it must never interrupt the thread that holds one.
class SignalsHeld {
public:
    SignalsHeld() {
        const sigset_t set = stopSignals();
        pthread_sigmask(SIG_BLOCK, &set, &previous);
    }
    ~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &previous, nullptr); }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

private:
    sigset_t previous;
};

/// A file descriptor closed when it goes.
class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd(fd) {}
    Descriptor(Descriptor&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        if (this != &other) {
            reset();
            fd = std::exchange(other.fd, -1);
        }
        return *this;
    }
    ~Descriptor() { reset(); }
    int get() const { return fd; }
    explicit operator bool() const { return fd >= 0; }
    void reset() {
        if (fd >= 0) close(fd);
        fd = -1;
    }

private:
    int fd = -1;
};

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

/// What a name that is not a regular file is, for its failure.
const char* fileKind(mode_t mode) {
    if (S_ISFIFO(mode)) return "a named pipe";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a file";
}

/// A name for a temporary page that no other file in its folder is likely to have.
void temporaryName(char (&name)[32]) {
    thread_local uint64_t state = [] {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        return static_cast<uint64_t>(now.tv_nsec) ^ static_cast<uint64_t>(now.tv_sec) << 30 ^
               static_cast<uint64_t>(gettid()) << 40 ^ reinterpret_cast<uintptr_t>(&now);
    }();
    static constexpr char letters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::memcpy(name, ".reelscan-batch-", 16);
    for (int i = 16; i < 22; ++i) {
        state = state * 6364136223846793005u + 1442695040888963407u;
        name[i] = letters[(state >> 33) % 62];
    }
    name[22] = '\0';
}

const std::string outOfMemory = "out of memory";

/// The items of a movie line, held as they are found: each list separated by commas.
struct LineItems {
    explicit LineItems(MemoryBudget& budget) : texts(budget), links(budget) {}
    static void add(HeldBytes& list, std::string_view item) {
        if (!list.empty()) list.append(",");
        list.append(item);
    }
    /// Why the items could not all be held: an errno, 0 when they were.
    int error() const { return texts.error() != 0 ? texts.error() : links.error(); }
    HeldBytes texts, links;
};

/// Where the bytes of a movie's page go while it converts.
class PageOutput {
public:
    virtual void write(std::string_view bytes) = 0;

protected:
    ~PageOutput() = default;
};

/// Takes what a movie's conversion finds as it finds it: the page's bytes on to their output
/// (none in JSON lines), the texts and links counted and, for a movie line, held as its items.
class MovieReceiver final : public ConversionReceiver {
public:
    MovieReceiver(PageOutput* page, LineItems* items) : page(page), items(items) {}

    void movieVersion(unsigned version) override { windows1252 = inWindows1252(version); }
    void pageBytes(std::string_view bytes) override {
        if (page) page->write(bytes);
    }
    void text(TextKind kind, std::string_view text) override {
        ++texts;
        if (items) LineItems::add(items->texts, textItem(kind, text, windows1252));
    }
    void link(std::string_view url, LinkSource source,
              const std::optional<std::string>& resolved) override {
        ++links;
        if (items) LineItems::add(items->links, linkItem(source, url, resolved, windows1252));
    }

    uint64_t texts = 0, links = 0;

private:
    PageOutput* const page;
    LineItems* const items;
    bool windows1252 = false;
};

/// A page bound for standard output: held until its movie has converted, so that a movie that
/// fails writes nothing there.
class HeldPage final : public PageOutput {
public:
    explicit HeldPage(MemoryBudget& budget) : bytes(budget) {}
    void write(std::string_view data) override { bytes.append(data); }
    HeldBytes bytes;
};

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
    /// Writes a line: `text` whole, or for a movie line, its head, the items (none when
    /// `items` is null) and the rest.
    bool write(std::string_view text, bool movieLine = false, LineItems* items = nullptr) {
        if (!file || failed()) return false;
        const auto put = [this](std::string_view bytes) {
            if (std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size()) return true;
            error = errno ? errno : EIO;
            return false;
        };
        if (!put(text)) return false;
        if (movieLine && !((!items || items->texts.writeTo(put)) && put(textsToLinks) &&
                           (!items || items->links.writeTo(put)) && put(lineTail))) {
            // A held list that could not be read back names its own error.
            if (!failed()) error = items->error();
            return false;
        }
        if (std::fputc('\n', file) == EOF) error = errno ? errno : EIO;
        return !failed();
    }
    /// Hands what is buffered to the system; false when that fails (reported once).
    bool flush() {
        if (!file || failed()) return true;
        if (std::fflush(file) != 0) error = errno ? errno : EIO;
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
    std::shared_ptr<const Movie> movie{};
    /// Not a movie: a list that could not be read, reported in its place (the movie's `path`
    /// names it, its `message` says why).
    bool unreadList = false;
    /// A movie record, or the damage that ended (or interrupted) reading the archive.
    std::optional<ArchiveRecord> record{};
    /// Why an archive could not be opened: it fails as a file would.
    std::string openError{};
};

/// What a worker hands back for an item.
struct Result {
    std::shared_ptr<const Movie> movie{};
    bool unreadList = false;
    Outcome outcome{};
    /// The archive's damage, in words, instead of a movie.
    std::string damage{};
    /// The movie's line, or the head of its movie line when `items` follow; empty when no
    /// line is written.
    std::string line{};
    std::unique_ptr<LineItems> items{};
};

/// "1 record", "2 records".
std::string recordCount(uint64_t count) {
    return std::to_string(count) + (count == 1 ? " record" : " records");
}

/// A page being written under a temporary name in its folder, published in a slot so that a
/// second signal can remove it. Removed when it goes, unless renamed into place.
class TemporaryPage {
public:
    TemporaryPage(PageSlot& slot, int folder) : slot(slot), folder(folder) {}
    ~TemporaryPage() {
        if (file >= 0) close(file);
        if (!named) return;
        const SignalsHeld held;
        int state = PageSlot::Named;
        if (slot.state.compare_exchange_strong(state, PageSlot::Busy)) {
            unlinkat(folder, slot.name, 0);
            slot.state.store(PageSlot::Idle);
        }
    }
    TemporaryPage(const TemporaryPage&) = delete;
    TemporaryPage& operator=(const TemporaryPage&) = delete;

    int fd() const { return file; }

    /// Creates the file; false with errno set when it cannot be.
    bool create() {
        const SignalsHeld held;
        for (int attempt = 0; attempt < 100; ++attempt) {
            if (!enter()) return false;
            temporaryName(slot.name);
            file = openat(folder, slot.name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          0600);
            const int error = errno;
            if (file >= 0) {
                slot.dir = folder;
                named = true;
                slot.state.store(PageSlot::Named);
                return true;
            }
            slot.state.store(PageSlot::Idle);
            errno = error;
            if (error != EEXIST) return false;
        }
        return false;
    }

    /// Closes the file and renames it to `name`; false with errno set when either fails.
    bool commit(const std::string& name) {
        const int closed = close(std::exchange(file, -1));
        if (closed != 0) return false;
        const SignalsHeld held;
        int state = PageSlot::Named;
        if (!slot.state.compare_exchange_strong(state, PageSlot::Busy)) {
            named = false;  // the run is ending: the file is gone
            errno = EINTR;
            return false;
        }
        named = false;
        const bool renamed = renameat(folder, slot.name, folder, name.c_str()) == 0;
        const int error = errno;
        if (!renamed) unlinkat(folder, slot.name, 0);
        slot.state.store(PageSlot::Idle);
        errno = error;
        return renamed;
    }

private:
    /// Marks the slot Busy unless the run is ending; then the handler waits for the slot
    /// (see removeTemporaryPages).
    bool enter() {
        slot.state.store(PageSlot::Busy);
        if (!dying.load()) return true;
        slot.state.store(PageSlot::Idle);
        errno = EINTR;
        return false;
    }

    PageSlot& slot;
    const int folder;
    int file = -1;
    bool named = false;
};

class Run {
public:
    Run(const Options& options, Inputs& inputs, std::optional<EarlierRun> earlier)
        : options(options),
          inputs(inputs),
          earlier(std::move(earlier)),
          window(4 * static_cast<size_t>(options.jobs)),
          onTerminal(!options.quiet && isatty(STDERR_FILENO)),
          showProgress(onTerminal && terminalRedraws()) {
        const mode_t mask = umask(0);
        umask(mask);
        pageMode = 0666 & ~mask;
        pageSlotCount.store(options.jobs);
        pageSlots.store(slots.get());  // after the count: the handler reads them the other way
    }
    ~Run() {
        pageSlots.store(nullptr);
        pageSlotCount.store(0);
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

    int execute() {
        start = drawn = Clock::now();
        const unsigned started = startWorkers();
        if (started == 0) {
            // Without threads the run goes on here, as one worker that reads its own inputs.
            onMainThread = true;
            work(0);
        } else {
            feed();
        }
        {
            // Workers wake this thread at every movie; the line is redrawn four times a
            // second at most.
            std::unique_lock lock(mutex);
            while (running > 0) {
                changed.wait_for(lock, progressInterval);
                if (caughtSignal.load() != 0 && !stopping) {
                    stopping = true;
                    changed.notify_all();
                }
                drawProgressWhenDue();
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

    /// Starts the workers, as many as the system gives up to the job count, and returns how
    /// many started; a failure to start one is reported once.
    unsigned startWorkers() {
        // Workers inherit the blocked signals; the main thread takes them back afterwards.
        const sigset_t set = stopSignals();
        sigset_t previous;
        pthread_sigmask(SIG_BLOCK, &set, &previous);
        int error = 0;
        for (unsigned i = 0; i < options.jobs && error == 0; ++i) {
            try {
                workers.emplace_back([this, i] { work(i); });
            } catch (const std::system_error& e) {
                error = e.code().value();
            } catch (const std::bad_alloc&) {
                error = ENOMEM;
            }
        }
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        const auto started = static_cast<unsigned>(workers.size());
        if (error != 0) {
            report("warning: " + std::to_string(started) + " of " + std::to_string(options.jobs) +
                   " worker threads could start: " + std::strerror(error));
            // Those that started count themselves out as they finish; the main thread stands
            // in for none.
            std::lock_guard lock(mutex);
            running -= options.jobs - std::max(started, 1u);
            changed.notify_all();
        }
        return started;
    }

    /// A line on standard error, clearing the progress line first.
    void report(const std::string& line) {
        if (options.quiet) return;
        std::string text = showProgress ? "\r\033[K" : "";
        text += "reelscan-batch: " + line + "\n";
        std::fputs(text.c_str(), stderr);
    }

private:
    void work(unsigned slot) {
        for (;;) {
            Item item;
            size_t number;
            {
                std::unique_lock lock(mutex);
                if (!take(lock, item, number)) break;
            }
            Result result{.movie = item.movie, .unreadList = item.unreadList};
            if (!item.openError.empty()) {
                result.outcome.fail(ErrorCode::CannotOpen, item.openError);
            } else if (item.record && item.record->outcome != ArchiveRecord::Outcome::Movie) {
                result.damage =
                    "at offset " + std::to_string(item.record->offset) + ": " + item.record->reason;
            } else if (!item.unreadList) {
                result.outcome = convert(*item.movie, item.record, slots[slot], result.items);
                // The line is put together here, so that the lock only hands it over.
                finishLine(*item.movie, result);
            }
            item = Item();
            std::lock_guard lock(mutex);
            pending.emplace(number, std::move(result));
            emitReady();
            // The main thread draws the line, unless it is busy reading the inputs.
            if (onMainThread || !inputsRead) drawProgressWhenDue();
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
            // Everything taken is written and the next input is not there yet (a crawler
            // filling the list through a pipe): the lines so far go out now, not when a
            // buffer fills.
            if (!inputReady() && !inputsRead && emitted == next) {
                for (LineStream* stream : {&out, &index}) {
                    if (!stream->flush()) {
                        report(stream->message());
                        stopping = true;
                    }
                }
            }
            // Results are written in input order, so a worker waits rather than run far ahead
            // of a slow movie.
            changed.wait(lock, [&] {
                return stopping ||
                       (!feeding && (noMoreInput() || (next < emitted + window && inputReady())));
            });
            // A signal stops the run before the next movie, without waiting for the main
            // thread to notice it.
            if (caughtSignal.load() != 0) stopping = true;
            if (stopping || noMoreInput()) {
                if (noMoreInput()) inputsDone = true;
                return false;
            }
            if (!archive) {
                if (queued.empty()) {
                    // Without workers, the main thread reads the inputs as it goes.
                    if (onMainThread) readInput(lock);
                    continue;
                }
                std::shared_ptr<const Movie> movie = std::move(queued.front().movie);
                const bool unreadList = queued.front().unreadList;
                queued.pop_front();
                if (queued.size() == inputsAhead / 2) inputTaken.notify_one();
                if (!movie->archive || movie->error != ErrorCode::None || unreadList) {
                    item = {.movie = std::move(movie), .unreadList = unreadList};
                    number = next++;
                    return true;
                }
                feeding = true;
                lock.unlock();
                // Without waiting: a named pipe in its place must not hold the run.
                const int fd =
                    open(movie->path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
                const int problem = errno;
                lock.lock();
                feeding = false;
                changed.notify_all();
                if (fd < 0) {
                    item = {.movie = std::move(movie),
                            .openError = errorText("cannot open", problem)};
                    number = next++;
                    return true;
                }
                archive.emplace(std::move(movie), fd);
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
                item = {.movie = archive->movie, .record = std::move(record)};
                number = next++;
                return true;
            }
            if (more) continue;  // stopped by a signal: seen at the top
            closeArchive();
        }
    }

    bool noMoreInput() const { return !archive && queued.empty() && inputsRead && !interrupted; }

    /// Whether a worker has an input to take now: the open archive's next record, a queued
    /// input, or, on the main thread without workers, the inputs to read itself.
    bool inputReady() const { return archive || !queued.empty() || (onMainThread && !inputsRead); }

    /// Reads the inputs into the queue while the workers convert, a bounded way ahead of
    /// them, so memory stays flat however many there are. Runs on the main thread, which
    /// takes the signals: one ends the wait for a list's writer or a terminal's line.
    void feed() {
        std::unique_lock lock(mutex);
        while (!stopping && !inputsRead) {
            if (queued.size() < inputsAhead) {
                readInput(lock);
            } else {
                // Woken when the queue is half empty, so that it is refilled in bursts.
                inputTaken.wait_for(lock, progressInterval,
                                    [&] { return stopping || queued.size() <= inputsAhead / 2; });
            }
            if (caughtSignal.load() != 0 && !stopping) {
                stopping = true;
                changed.notify_all();
            }
            drawProgressWhenDue();
        }
    }

    /// Reads the next input outside the lock and queues it. Called with the lock held, by
    /// one thread only: the main thread.
    void readInput(std::unique_lock<std::mutex>& lock) {
        lock.unlock();
        auto movie = std::make_shared<Movie>();
        const Inputs::Next got = inputs.next(*movie);
        lock.lock();
        switch (got) {
            case Inputs::Next::Movie:
                ++inputCount;
                withArchives = withArchives || movie->archive;
                queued.push_back({.movie = std::move(movie)});
                break;
            case Inputs::Next::UnreadList:
                queued.push_back({.movie = std::move(movie), .unreadList = true});
                break;
            case Inputs::Next::Interrupted:
                interrupted = true;
                stopping = true;
                [[fallthrough]];
            case Inputs::Next::End:
                inputsRead = true;
                break;
        }
        changed.notify_all();
    }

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
            const Movie& movie = *it->second.movie;
            if (it->second.unreadList) {
                listsFailed = true;
                report(movie.path + ": error: " + movie.message);
                continue;
            }
            if (!it->second.damage.empty()) {
                ++archiveFailures;
                report(movie.path + ": error: " + it->second.damage);
                continue;
            }
            Result& result = it->second;
            const Outcome& outcome = result.outcome;
            LineStream& stream = options.format == Format::Jsonl ? out : index;
            const bool writing = stream.active() && !stream.failed();
            ++done;
            if (outcome.skipped) ++skipped;
            if (!outcome.ok) {
                ++failed;
                // A record is named by its archive and place, as the archive's damage is.
                const std::string place =
                    outcome.archive ? "at offset " + std::to_string(outcome.archive->offset) + ": "
                                    : "";
                report((movie.standardInput ? "standard input" : movie.path) + ": error: " + place +
                       outcome.message);
            }
            if (writing && !stream.write(result.line, &stream == &out, result.items.get())) {
                report(stream.message());
                stopping = true;
            }
        }
    }

    /// Puts the movie's JSON line together, when one is written: a movie line's head (its
    /// items are held already), or an index line. A line too large for the memory left
    /// becomes the line of a failure that says so.
    void finishLine(const Movie& movie, Result& result) {
        const bool jsonl = options.format == Format::Jsonl;
        if (!(jsonl ? out : index).active()) return;
        Outcome& outcome = result.outcome;
        // A record's archive is named in its place, not as the movie's name.
        const MoviePath path =
            movie.standardInput || outcome.archive ? std::nullopt : MoviePath(movie.path);
        try {
            result.line = jsonl ? movieLineHead(path, options.convert, outcome)
                                : indexRecord(path, options.convert, outcome);
            return;
        } catch (const std::bad_alloc&) {
        }
        Outcome failure;
        failure.fail(ErrorCode::OutOfMemory, outOfMemory);
        failure.milliseconds = outcome.milliseconds;
        outcome = std::move(failure);
        result.items.reset();
        result.line = jsonl ? movieLineHead(path, options.convert, outcome)
                            : indexRecord(path, options.convert, outcome);
    }

    /// Converts one movie; a movie line's items go to `items` as they are found. Nothing
    /// about the movie ends the run: running out of memory is its failure.
    Outcome convert(const Movie& movie, std::optional<ArchiveRecord>& record, PageSlot& slot,
                    std::unique_ptr<LineItems>& items) {
        const auto began = Clock::now();
        Outcome outcome;
        try {
            if (options.format == Format::Jsonl && out.active()) {
                items = std::make_unique<LineItems>(held);
            }
            if (record) {
                convertRecord(movie, *record, outcome, items.get());
            } else {
                convertInto(movie, outcome, slot, items.get());
            }
            // What was found is written only for a movie that converted whole.
            if (!outcome.ok) items.reset();
        } catch (const std::bad_alloc&) {
            items.reset();
            outcome = Outcome();
            outcome.fail(ErrorCode::OutOfMemory, outOfMemory);
        }
        outcome.milliseconds =
            std::chrono::duration<double, std::milli>(Clock::now() - began).count();
        return outcome;
    }

    /// A movie record of the archive `movie`: always a JSON line.
    void convertRecord(const Movie& movie, ArchiveRecord& record, Outcome& outcome,
                       LineItems* items) {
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
        MovieReceiver receiver(nullptr, items);
        outcome.conversion = convertStreaming(bytes, convertOptions, receiver);
        bytes = std::string();
        finishConversion(outcome, receiver, items);
    }

    /// Takes what the receiver counted, or the failure of the conversion or of holding its
    /// items; true when the movie converted.
    static bool finishConversion(Outcome& outcome, const MovieReceiver& receiver,
                                 const LineItems* items) {
        if (!outcome.conversion.ok) {
            takeFailure(outcome, outcome.conversion);
            return false;
        }
        if (items && items->error() != 0) {
            outcome.fail(ErrorCode::WriteFailed,
                         errorText("cannot hold the JSON line", items->error()));
            return false;
        }
        outcome.textCount = receiver.texts;
        outcome.linkCount = receiver.links;
        outcome.ok = true;
        return true;
    }

    void convertInto(const Movie& movie, Outcome& outcome, PageSlot& slot, LineItems* items) {
        if (movie.error != ErrorCode::None) {
            outcome.fail(movie.error, movie.message);
            return;
        }
        outcome.url = movie.url;
        // A page goes to a file beside the movie or under --out-dir; that of a movie read from
        // standard input goes to standard output.
        const bool html = options.format == Format::Html;
        const bool toFile = html && !movie.standardInput;
        PagePlace place;
        if (toFile && !pagePlace(movie.path, place, outcome)) return;

        thread_local ReadBuffer buffer;
        struct Cleared {
            ReadBuffer& buffer;
            ~Cleared() { buffer.clear(); }
        } cleared{buffer};
        {
            struct stat st;
            Descriptor opened;
            if (movie.standardInput) {
                if (fstat(STDIN_FILENO, &st) != 0) {
                    outcome.fail(ErrorCode::CannotRead, errorText("cannot read", errno));
                    return;
                }
            } else {
                opened = openMovie(movie.path, st, outcome);
                if (!opened) return;
                outcome.modified = modificationTime(st.st_mtim);
                if (isDone(movie.path, st, place.target, outcome)) return;
            }
            const int fd = movie.standardInput ? STDIN_FILENO : opened.get();
            if (!readMovie(fd, st, buffer, outcome)) return;
        }
        const std::string_view bytes = buffer.bytes();
        outcome.read = true;
        outcome.size = bytes.size();
        // Only a line carries the digest: pages alone do without it.
        if (out.active() || index.active()) outcome.sha256 = sha256Hex(bytes);
        bytesRead.fetch_add(bytes.size(), std::memory_order_relaxed);

        std::optional<PageFile> pageFile;
        std::optional<HeldPage> heldPage;
        PageOutput* page = nullptr;
        if (toFile) {
            page = &pageFile.emplace(*this, place, slot);
        } else if (html) {
            page = &heldPage.emplace(held);
        }
        MovieReceiver receiver(page, items);
        if (movie.url.empty()) {
            outcome.conversion = convertStreaming(bytes, options.convert, receiver);
        } else {
            ConvertOptions convertOptions = options.convert;
            convertOptions.baseUrl = movie.url;
            outcome.conversion = convertStreaming(bytes, convertOptions, receiver);
        }
        buffer.clear();  // the movie leaves memory before the rest of the page is written
        if (!finishConversion(outcome, receiver, items)) return;
        if (pageFile) {
            if (!pageFile->commit(outcome)) {
                outcome.ok = false;
                return;
            }
            outcome.page = place.target;
        } else if (heldPage) {
            const bool written = heldPage->bytes.writeTo(
                [](std::string_view data) { return writeAll(STDOUT_FILENO, data); });
            if (!written) {
                const int problem = heldPage->bytes.error() != 0 ? heldPage->bytes.error() : errno;
                outcome.ok = false;
                outcome.fail(ErrorCode::WriteFailed,
                             errorText("cannot write to standard output", problem));
            }
        }
    }

    /// The code of a file or folder that could not be opened for `error`.
    static ErrorCode openFailure(int error) {
        if (error == EMFILE || error == ENFILE) return ErrorCode::OutOfDescriptors;
        if (error == ENOMEM) return ErrorCode::OutOfMemory;
        return ErrorCode::CannotOpen;
    }

    /// Opens a movie, which must be a regular file: looked at before it is opened (opening a
    /// device may act on it) and again once open, and opened without waiting (a named pipe
    /// put in its place meanwhile would otherwise hold the worker until someone writes to it).
    static Descriptor openMovie(const std::string& path, struct stat& st, Outcome& outcome) {
        if (stat(path.c_str(), &st) != 0) {
            outcome.fail(openFailure(errno), errorText("cannot open", errno));
            return Descriptor();
        }
        if (S_ISREG(st.st_mode)) {
            Descriptor fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
            if (!fd) {
                outcome.fail(openFailure(errno), errorText("cannot open", errno));
                return fd;
            }
            if (fstat(fd.get(), &st) != 0) {
                outcome.fail(ErrorCode::CannotRead, errorText("cannot read", errno));
                return Descriptor();
            }
            if (S_ISREG(st.st_mode)) return fd;
        }
        if (S_ISDIR(st.st_mode)) {
            outcome.fail(ErrorCode::CannotRead, errorText("cannot read", EISDIR));
        } else {
            outcome.fail(ErrorCode::NotAFile, std::string("cannot read: not a regular file but ") +
                                                  fileKind(st.st_mode));
        }
        return Descriptor();
    }

    /// Reads what converting the open movie can use: its header, then as far as the header
    /// lets a conversion reach (see movieBytesUsed), never the rest of a larger file.
    static bool readMovie(int fd, const struct stat& st, ReadBuffer& buffer, Outcome& outcome) {
        constexpr size_t headerSize = 8;
        ssize_t got = readFully(fd, buffer.reserve(headerSize), headerSize);
        if (got < 0) {
            outcome.fail(ErrorCode::CannotRead, errorText("cannot read", errno));
            return false;
        }
        uint64_t filled = static_cast<uint64_t>(got);
        const uint64_t used =
            filled < headerSize
                ? filled
                : movieBytesUsed(std::string_view(buffer.reserve(headerSize), headerSize));
        // Room for what the file holds, as far as it is used; more only if it grows meanwhile
        // (or, from a pipe, as it arrives).
        const uint64_t length = S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
        uint64_t room = std::min(used, std::max<uint64_t>(length, headerSize));
        while (filled < used && got > 0) {
            if (filled == room) room = std::min(used, room + std::max<uint64_t>(room, 65536));
            buffer.filled = filled;
            got = readFully(fd, buffer.reserve(room) + filled, room - filled);
            if (got < 0) {
                outcome.fail(ErrorCode::CannotRead, errorText("cannot read", errno));
                return false;
            }
            filled += static_cast<uint64_t>(got);
            if (filled < room) break;  // the end of the file
        }
        buffer.filled = filled;
        return true;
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

    /// Where the page of a movie goes.
    struct PagePlace {
        std::string target;                // its path, as reported
        std::string root;                  // a folder taken as named, links followed
        std::vector<std::string> folders;  // below the root, none of them a link
        std::string name;
    };

    /// Beside the movie, or under --out-dir at the same relative path. A path that climbs out
    /// of the current directory has no place there.
    bool pagePlace(const std::string& moviePath, PagePlace& place, Outcome& outcome) {
        std::string name = moviePath;
        if (hasMovieSuffix(name)) name.resize(name.size() - 4);
        name += ".html";
        if (options.outDir.empty()) {
            const size_t slash = name.find_last_of('/');
            place.target = name;
            place.root = slash == std::string::npos ? "."
                         : slash == 0               ? "/"
                                                    : name.substr(0, slash);
            place.name = name.substr(slash == std::string::npos ? 0 : slash + 1);
            return true;
        }
        place.target = place.root = options.outDir;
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
            if (place.target.back() != '/') place.target += '/';
            place.target += part;
            if (!place.name.empty()) place.folders.push_back(std::move(place.name));
            place.name = part;
        }
        return true;
    }

    /// Opens the folder a page goes in. Under --out-dir, the folders below the output
    /// directory are created as needed and entered without following symbolic links, so a
    /// link placed there cannot lead a page anywhere else.
    Descriptor openPageFolder(const PagePlace& place, Outcome& outcome) {
        const bool under = !options.outDir.empty();
        const auto failed = [&](int error) {
            outcome.fail(error == EMFILE || error == ENFILE ? ErrorCode::OutOfDescriptors
                                                            : ErrorCode::WriteFailed,
                         errorText((under ? "cannot create the directory of " : "cannot write ") +
                                       place.target,
                                   error));
            return Descriptor();
        };
        if (under && !makeDirectories(place.root)) return failed(errno);
        Descriptor folder(open(place.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!folder) return failed(errno);
        std::string path = place.root;
        for (const std::string& part : place.folders) {
            path += (path.back() == '/' ? "" : "/") + part;
            constexpr int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
            int next = openat(folder.get(), part.c_str(), flags);
            if (next < 0 && errno == ENOENT &&
                (mkdirat(folder.get(), part.c_str(), 0777) == 0 || errno == EEXIST)) {
                next = openat(folder.get(), part.c_str(), flags);
            }
            if (next < 0) {
                const int problem = errno;
                struct stat st;
                if ((problem == ENOTDIR || problem == ELOOP) &&
                    fstatat(folder.get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                    S_ISLNK(st.st_mode)) {
                    outcome.fail(ErrorCode::LinkInOutDir, "cannot write " + place.target + ": " +
                                                              path + " is a symbolic link");
                    return Descriptor();
                }
                return failed(problem);
            }
            folder = Descriptor(next);
        }
        return folder;
    }

    /// A page written to a temporary file beside its place as it converts, and renamed there
    /// once whole, so a page is whole or absent. The file is made only once the page outgrows
    /// its buffer or is whole: a movie that fails early touches nothing.
    class PageFile final : public PageOutput {
    public:
        PageFile(Run& run, const PagePlace& place, PageSlot& slot)
            : run(run), place(place), slot(slot) {
            buffer.reserve(pageBuffer);
        }

        void write(std::string_view bytes) override {
            if (buffer.size() + bytes.size() <= pageBuffer) {
                buffer.append(bytes);
                return;
            }
            if (failure.error != ErrorCode::None || !open()) return;
            if (!writeAll(temporary->fd(), buffer) || !writeAll(temporary->fd(), bytes)) {
                fail(errno);
            }
            buffer.clear();
        }

        /// Puts the whole page in its place; false, with the failure in `outcome`, when it
        /// cannot be written.
        bool commit(Outcome& outcome) {
            if (failure.error == ErrorCode::None && open()) {
                if (!writeAll(temporary->fd(), buffer)) {
                    fail(errno);
                } else if (!temporary->commit(place.name)) {
                    fail(errno);
                }
            }
            if (failure.error == ErrorCode::None) return true;
            outcome.fail(failure.error, std::move(failure.message));
            return false;
        }

    private:
        /// Opens the folder and the temporary file, once.
        bool open() {
            if (temporary) return true;
            folder = run.openPageFolder(place, failure);
            if (!folder) return false;
            temporary.emplace(slot, folder.get());
            if (!temporary->create() || fchmod(temporary->fd(), run.pageMode) != 0) {
                fail(errno);
                return false;
            }
            return true;
        }

        void fail(int problem) {
            if (failure.error != ErrorCode::None) return;
            failure.fail(problem == EMFILE || problem == ENFILE ? ErrorCode::OutOfDescriptors
                                                                : ErrorCode::WriteFailed,
                         errorText("cannot write " + place.target, problem));
        }

        Run& run;
        const PagePlace& place;
        PageSlot& slot;
        std::string buffer;
        Descriptor folder;
        std::optional<TemporaryPage> temporary;
        Outcome failure;  // only its error and message
    };

    /// Called with the lock held.
    void drawProgressWhenDue() {
        if (showProgress && Clock::now() - drawn >= progressInterval) {
            drawProgress(false);
            drawn = Clock::now();
        }
    }

    /// Called with the lock held.
    void drawProgress(bool final) {
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
        const double megabytes = static_cast<double>(bytesRead.load()) / 1e6;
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
        } else if (withArchives || !inputsRead) {
            // How many movies there are is known only once the inputs, and the archives
            // among them, are all read.
            std::snprintf(line, sizeof line, "\r\033[K%s, %zu failed, %.0f movies/s, %.1f MB/s",
                          movieCount(done).c_str(), failed + archiveFailures, rate,
                          seconds > 0 ? megabytes / seconds : 0);
        } else {
            const double left = rate > 0 ? static_cast<double>(inputCount - done) / rate : 0;
            std::snprintf(line, sizeof line,
                          "\r\033[K%zu/%s, %zu failed, %.0f movies/s, %.1f MB/s, %.0f s left", done,
                          movieCount(inputCount).c_str(), failed, rate,
                          seconds > 0 ? megabytes / seconds : 0, left);
        }
        std::fputs(line, stderr);
    }

    static constexpr auto progressInterval = std::chrono::milliseconds(250);

    const Options& options;
    Inputs& inputs;
    /// With --skip-existing, what the earlier run's index shows converted.
    const std::optional<EarlierRun> earlier;
    const size_t window;
    const bool onTerminal;    // failures clear the progress line; a summary ends the run
    const bool showProgress;  // the progress line is redrawn in place
    mode_t pageMode = 0644;
    Clock::time_point start, drawn;
    LineStream out, index;
    MemoryBudget held{heldInMemory};
    const std::unique_ptr<PageSlot[]> slots = std::make_unique<PageSlot[]>(options.jobs);
    std::vector<std::thread> workers;
    bool onMainThread = false;  // no worker could start: the main thread converts

    /// The archive being read, and the input it is.
    struct OpenArchive {
        OpenArchive(std::shared_ptr<const Movie> movie, int fd)
            : movie(std::move(movie)), fd(fd), reader(fd, maxArchivedMovieBytes) {}
        ~OpenArchive() { close(fd); }
        OpenArchive(const OpenArchive&) = delete;
        OpenArchive& operator=(const OpenArchive&) = delete;
        std::shared_ptr<const Movie> movie;
        int fd;
        ArchiveReader reader;
    };

    std::mutex mutex;
    std::condition_variable changed;
    /// Inputs read and not yet taken, at most `inputsAhead` of them.
    const size_t inputsAhead = std::max<size_t>(window, 256);
    std::condition_variable inputTaken;  // the main thread waits for room in the queue
    struct Queued {
        std::shared_ptr<const Movie> movie;
        bool unreadList = false;
    };
    std::deque<Queued> queued;
    bool inputsRead = false;    // the inputs are all read, or their reading was interrupted
    bool interrupted = false;   // by a signal, before they were all read
    size_t inputCount = 0;      // movies and archives read so far
    bool withArchives = false;  // the summary counts their records
    bool listsFailed = false;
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
    Inputs inputs(options, [] { return caughtSignal.load() != 0; });
    Options settled = options;
    // An archive named as an argument settles the format; those that walks find or lists name
    // are read only when it is JSON lines.
    if (!settleFormat(settled, inputs.namedArchive())) return 2;
    inputs.takeArchives(settled.format == Format::Jsonl);
    // The earlier run's index is read before the new one takes its place.
    std::optional<EarlierRun> earlier;
    if (settled.skipExisting) earlier = EarlierRun::read(settled.index, settled.convert);
    Run run(settled, inputs, std::move(earlier));
    if (!run.openStreams()) return 1;
    return run.execute();
}

}  // namespace reelscan::batch
