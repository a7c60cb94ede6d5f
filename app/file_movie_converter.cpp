// SPDX-License-Identifier: MIT
#include "app/file_movie_converter.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <new>

namespace reelscan {

namespace {

/// Whether opening `outputName` for writing would truncate the movie: it names the regular file
/// `input` is reading, or the regular file `inputName` names (one that exists but could not be
/// opened for reading, say), directly or through a link. Either may be absent.
bool outputIsInput(std::FILE* input, const char* inputName, const char* outputName) {
    struct stat out;
    if (stat(outputName, &out) != 0 || !S_ISREG(out.st_mode)) return false;
    const auto isOutput = [&out](const struct stat& in) {
        return S_ISREG(in.st_mode) && in.st_dev == out.st_dev && in.st_ino == out.st_ino;
    };
    struct stat in;
    if (input != nullptr && fstat(fileno(input), &in) == 0 && isOutput(in)) return true;
    return inputName != nullptr && stat(inputName, &in) == 0 && isOutput(in);
}

/// Empties the file open as `fd` when it is a regular file; a pipe or a device keeps what it
/// was given. True when there was nothing to empty or it was emptied.
bool emptyRegularFile(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return true;
    return ftruncate(fd, 0) == 0;
}

/// Closes the output file, and empties it unless `keep` and the close succeeded (a close can
/// report a late write error), so that a failed run leaves no partial page that looks complete.
/// True when the close succeeded.
bool closeOutput(std::FILE* out, bool keep) {
    // Emptied through a second descriptor after the close, so that nothing the stream still
    // holds can reach the file afterwards.
    const int kept = dup(fileno(out));
    const bool closed = std::fclose(out) == 0;
    if (kept >= 0) {
        if (!(keep && closed)) emptyRegularFile(kept);  // the run fails whatever this gives
        close(kept);
    }
    return closed;
}

constexpr size_t outputBufferSize = 1 << 16;
constexpr size_t gatherSize = 1 << 16;

/// A page is written in thousands of small pieces: a stream buffer far larger than the usual
/// block turns them into few writes. A terminal keeps its own buffering. The buffer must stay
/// in place as long as the stream: standard output gets a static one, once; an opened file
/// one in `storage`, which the caller keeps until the file is closed. With `gathering`, the
/// converter hands over blocks as large as that buffer: the stream then copies nothing.
void bufferLargely(std::FILE* out, std::unique_ptr<char[]>& storage, bool gathering) {
    if (isatty(fileno(out))) return;
    if (out == stdout) {
        static bool done = false;  // the mode may be set before the first output only
        static char stdoutBuffer[outputBufferSize];
        if (!done && gathering) std::setvbuf(out, nullptr, _IONBF, 0);
        if (!done && !gathering) std::setvbuf(out, stdoutBuffer, _IOFBF, outputBufferSize);
        done = true;
        return;
    }
    if (gathering) {
        std::setvbuf(out, nullptr, _IONBF, 0);
        return;
    }
    storage.reset(new (std::nothrow) char[outputBufferSize]);
    if (storage) std::setvbuf(out, storage.get(), _IOFBF, outputBufferSize);
}

}  // namespace

bool FileMovieConverter::convertFile(const char* inputName, const char* outputName) {
    const bool fromStdin = inputName == nullptr || std::string_view(inputName) == "-";
    std::FILE* in = fromStdin ? stdin : std::fopen(inputName, "rb");
    bool ok = true;
    if (in == nullptr) {
        reportError("error: Can't open file\n");
        ok = false;
    }

    std::unique_ptr<char[]> outputBuffer;  // declared first: outlives the output stream
    std::FILE* out = stdout;
    if (outputName != nullptr) {
        out = nullptr;
        if (!outputIsInput(in, fromStdin ? nullptr : inputName, outputName)) {
            out = std::fopen(outputName, "w");
        }
        if (out == nullptr) {
            reportError("error: Can't write to text file\n");
            ok = false;
        }
    }

    if (ok) {
        if (!isatty(fileno(out))) gathered.reset(new (std::nothrow) char[gatherSize]);
        bufferLargely(out, outputBuffer, gathered != nullptr);
        input = in;
        output = out;
        ok = convert();
        flushGathered();  // whatever the outcome: the stream gets every byte it was given
        gathered.reset();
        input = nullptr;
        output = nullptr;
    }

    if (in != nullptr && in != stdin) std::fclose(in);
    // A page that could not be written out is a failure, not a success. Standard output cannot
    // be taken back; a named output file of a failed run is left empty.
    bool written = true;
    if (out != nullptr) {
        written = std::fflush(out) == 0 && !std::ferror(out);
        if (out != stdout) written = closeOutput(out, ok && written) && written;
    }
    if (ok && !written) {
        reportError("error: Can't write to text file\n");
        ok = false;
    }
    return ok;
}

void FileMovieConverter::putChar(int c) {
    if (gathered && gatheredLength < gatherSize) {
        gathered[gatheredLength++] = static_cast<char>(c);
        return;
    }
    flushGathered();
    putc_unlocked(c, output);
}

void FileMovieConverter::putString(std::string_view s) {
    if (gathered && s.size() <= gatherSize - gatheredLength) {
        std::memcpy(gathered.get() + gatheredLength, s.data(), s.size());
        gatheredLength += s.size();
        return;
    }
    flushGathered();
    fwrite_unlocked(s.data(), 1, s.size(), output);
}

void FileMovieConverter::flushGathered() {
    if (gatheredLength > 0) fwrite_unlocked(gathered.get(), 1, gatheredLength, output);
    gatheredLength = 0;
}

size_t FileMovieConverter::readBytes(void* dst, size_t count) {
    size_t total = 0;
    auto* bytes = static_cast<unsigned char*>(dst);
    while (total < count) {
        size_t n = std::fread(bytes + total, 1, count - total, input);
        if (n == 0) break;
        total += n;
    }
    return total;
}

void FileMovieConverter::reportError(const char* message) {
    std::fprintf(stderr, "reelscan: %s\n", message);
}

}  // namespace reelscan
