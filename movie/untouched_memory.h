// Large areas allocated without being touched, for the movie, the inflate scratch and the
// walker's stack.
#pragma once

#include <sys/mman.h>

#include <cstdint>
#include <memory>
#include <new>

namespace reelscan {

/// `count` elements, allocated but not touched: a header may announce gigabytes that the input
/// never fills, and only the pages actually written may become resident. Null when the
/// allocation fails.
///
/// Filling fresh memory page by page can cost more than reading the movie: each first touch
/// of a 4 KiB page is a fault. Areas of 4 MiB and more therefore ask for 2 MiB pages where
/// the system offers them, which cuts the faults 512-fold; what becomes resident still
/// follows what is written, rounded up to 2 MiB.
template <typename T>
std::unique_ptr<T[]> allocateUntouched(uint64_t count) {
    if (count > SIZE_MAX / sizeof(T)) return nullptr;
    std::unique_ptr<T[]> area(new (std::nothrow) T[count == 0 ? 1 : count]);
#ifdef MADV_HUGEPAGE
    constexpr uintptr_t hugePage = uintptr_t{1} << 21;
    const uint64_t size = count * sizeof(T);
    if (area && size >= 2 * hugePage) {
        const auto start = reinterpret_cast<uintptr_t>(area.get());
        const uintptr_t first = (start + hugePage - 1) & ~(hugePage - 1);
        const uintptr_t last = (start + size) & ~(hugePage - 1);
        // Only advice: where it is refused, the area works as before.
        if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
    }
#endif
    return area;
}

}  // namespace reelscan
