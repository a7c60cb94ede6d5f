// SPDX-License-Identifier: MIT
#include "batch/held_bytes.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "batch/descriptor_io.h"

namespace reelscan::batch {

namespace {

/// What a spilled holder gathers in memory before it writes to its file, and the most a
/// holder keeps in a string before it moves to an area of its own.
constexpr size_t fileBuffer = 64 << 10;

/// An unlinked file in $TMPDIR (or /tmp) that no other process can open; -1 with errno set.
int temporaryFile() {
    const char* dir = std::getenv("TMPDIR");
    const std::string folder = dir && *dir ? dir : "/tmp";
    const int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
    // A file system without unnamed files: a file of its own, unlinked at once.
    std::string name = folder + "/.reelscan-batch-held-XXXXXX";
    const int named = mkostemp(name.data(), O_CLOEXEC);
    if (named >= 0) unlink(name.c_str());
    return named;
}

}  // namespace

bool MemoryBudget::take(uint64_t bytes) {
    uint64_t now = used.load(std::memory_order_relaxed);
    do {
        if (bytes > limit - now) return false;
    } while (!used.compare_exchange_weak(now, now + bytes, std::memory_order_relaxed));
    return true;
}

HeldBytes::HeldBytes(HeldBytes&& other) noexcept
    : budget(other.budget),
      memory(std::move(other.memory)),
      area(std::move(other.area)),
      areaUsed(std::exchange(other.areaUsed, 0)),
      size(std::exchange(other.size, 0)),
      taken(std::exchange(other.taken, 0)),
      file(std::exchange(other.file, -1)),
      problem(other.problem) {}

HeldBytes& HeldBytes::operator=(HeldBytes&& other) noexcept {
    if (this != &other) {
        release();
        budget = other.budget;
        memory = std::move(other.memory);
        area = std::move(other.area);
        areaUsed = std::exchange(other.areaUsed, 0);
        size = std::exchange(other.size, 0);
        taken = std::exchange(other.taken, 0);
        file = std::exchange(other.file, -1);
        problem = other.problem;
    }
    return *this;
}

void HeldBytes::release() {
    if (file >= 0) close(file);
    file = -1;
    budget->give(taken);
    taken = 0;
    size = 0;
    memory = std::string();
    area.reset();
    areaUsed = 0;
}

std::string_view HeldBytes::inMemory() const {
    if (area) return {reinterpret_cast<const char*>(area->data()), areaUsed};
    return memory;
}

void HeldBytes::reserve(uint64_t bytes) {
    if (!area && bytes <= fileBuffer) {
        memory.reserve(bytes);
        return;
    }
    if (!area) {
        auto grown = std::make_unique<GrowingArea>();
        if (!grown->resize(bytes)) throw std::bad_alloc();
        std::memcpy(grown->data(), memory.data(), memory.size());
        areaUsed = memory.size();
        memory = std::string();
        area = std::move(grown);
    } else if (!area->resize(bytes)) {
        throw std::bad_alloc();
    }
}

bool HeldBytes::append(std::string_view bytes) {
    if (problem != 0) return false;
    size += bytes.size();
    if (file < 0) {
        const uint64_t needed = inMemory().size() + bytes.size();
        if (needed > taken) {
            // The budget covers the room in memory, which grows by doubling.
            const uint64_t grown = std::max<uint64_t>(needed, 2 * taken);
            if (!budget->take(grown - taken)) {
                if (!spill()) return false;
            } else {
                taken = grown;
                reserve(grown);
            }
        }
        if (file < 0) {
            if (area) {
                std::memcpy(area->data() + areaUsed, bytes.data(), bytes.size());
                areaUsed += bytes.size();
            } else {
                memory.append(bytes);
            }
            return true;
        }
    }
    if (memory.size() + bytes.size() > fileBuffer && !flush()) return false;
    if (bytes.size() < fileBuffer) {
        memory.append(bytes);
        return true;
    }
    if (writeAll(file, bytes)) return true;
    fail();
    return false;
}

/// Moves what is in memory to a temporary file, and gives its share back to the budget.
bool HeldBytes::spill() {
    file = temporaryFile();
    if (file < 0 || !writeAll(file, inMemory())) {
        fail();
        return false;
    }
    memory = std::string();
    area.reset();
    areaUsed = 0;
    budget->give(taken);
    taken = 0;
    memory.reserve(fileBuffer);
    return true;
}

bool HeldBytes::flush() {
    if (writeAll(file, memory)) {
        memory.clear();
        return true;
    }
    fail();
    return false;
}

void HeldBytes::fail() {
    const int error = errno != 0 ? errno : EIO;
    release();
    problem = error;
}

bool HeldBytes::writeTo(const std::function<bool(std::string_view)>& out) {
    if (problem != 0) return false;
    if (file < 0) return inMemory().empty() || out(inMemory());
    if (!flush()) return false;
    memory = std::string();  // the file's buffer is not needed any more
    std::string chunk(fileBuffer, '\0');
    for (off_t at = 0;;) {
        const ssize_t got = pread(file, chunk.data(), chunk.size(), at);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            problem = errno;
            return false;
        }
        if (got == 0) return true;
        if (!out(std::string_view(chunk.data(), static_cast<size_t>(got)))) return false;
        at += got;
    }
}

}  // namespace reelscan::batch
