// SPDX-License-Identifier: MIT
// Bytes that wait: the items of a JSON line while its movie converts and until the line's turn
// comes, or a page bound for standard output. They stay in memory while all the bytes held in
// memory together fit a budget, and go to an unlinked temporary file past it, so what a movie
// shows never decides how much memory a run needs.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "movie/untouched_memory.h"

namespace reelscan::batch {

/// The bytes that all holders together may keep in memory; shared by threads.
class MemoryBudget {
public:
    explicit MemoryBudget(uint64_t limit) : limit(limit) {}
    /// Takes `bytes` from the budget, or nothing and false when they do not fit.
    bool take(uint64_t bytes);
    void give(uint64_t bytes) { used.fetch_sub(bytes, std::memory_order_relaxed); }

private:
    const uint64_t limit;
    std::atomic<uint64_t> used{0};
};

class HeldBytes {
public:
    explicit HeldBytes(MemoryBudget& budget) : budget(&budget) {}
    ~HeldBytes() { release(); }
    HeldBytes(HeldBytes&& other) noexcept;
    HeldBytes& operator=(HeldBytes&& other) noexcept;

    /// Appends `bytes`; false when they had to go to a temporary file and could not (see
    /// error()). After a failure nothing is held and every call fails.
    bool append(std::string_view bytes);
    bool empty() const { return size == 0; }
    /// Hands everything held, in order, to `out` in pieces; false when `out` refuses one or the
    /// temporary file cannot be read (see error()).
    bool writeTo(const std::function<bool(std::string_view)>& out);
    /// The errno of the failure, 0 while there is none.
    int error() const { return problem; }
    /// Lets go of everything.
    void release();

private:
    /// Room in memory for `bytes` in all, taken from the budget already.
    void reserve(uint64_t bytes);
    /// What is held in memory.
    std::string_view inMemory() const;
    bool spill();
    bool flush();
    /// Lets go of everything after a failure with errno set.
    void fail();

    MemoryBudget* budget;
    /// What is held, while in memory and small; what waits to go to the file after.
    std::string memory;
    /// What is held, once in memory and large: mapped memory, grown without copying and given
    /// back to the system as soon as it goes, which the allocator's arenas would keep.
    std::unique_ptr<GrowingArea> area;
    uint64_t areaUsed = 0;
    uint64_t size = 0;   // everything held
    uint64_t taken = 0;  // the share of the budget of what is in memory
    int file = -1;       // the temporary file, once the bytes went there
    int problem = 0;
};

}  // namespace reelscan::batch
