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
#include <string>
#include <string_view>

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
    bool spill();
    bool flush();
    /// Lets go of everything after a failure with errno set.
    void fail();

    MemoryBudget* budget;
    std::string memory;  // what is held, while in memory; what waits to go to the file after
    uint64_t size = 0;   // everything held
    uint64_t taken = 0;  // memory's share of the budget
    int file = -1;       // the temporary file, once the bytes went there
    int problem = 0;
};

}  // namespace reelscan::batch
