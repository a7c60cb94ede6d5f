// SPDX-License-Identifier: MIT
// Large areas allocated without being touched, for the movie, its compressed input and the
// walker's stack.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <utility>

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

// Sanitizer builds keep the areas on the heap. AddressSanitizer then catches a read past an
// area's end; ThreadSanitizer does not intercept mremap, so it would take the pages an area
// moves to as still belonging to their earlier owner and report every access to them as a race.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define REELSCAN_GROWING_AREA_ON_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define REELSCAN_GROWING_AREA_ON_HEAP 1
#endif
#endif

/// A byte area sized by what arrives rather than by what a header announces: it grows and
/// shrinks as it fills, keeping what it holds. It is mapped memory resized in place (or moved
/// by the page tables, never copied), so growing in steps costs no copying, pages never
/// written never become resident, and growing needs address space only for what it adds: an
/// area of n bytes can reach n under an address-space limit a little above n. Under the
/// sanitizers it lives on the heap instead, sized exactly.
///
/// An area may hold on to the pages an earlier movie filled (see holdOnTo), so that the next
/// one writes into them without faulting them in again: bytes past size() then hold whatever
/// was written there before, and only the bytes a movie wrote itself are its data.
class GrowingArea {
public:
    GrowingArea() = default;
    GrowingArea(const GrowingArea&) = delete;
    GrowingArea& operator=(const GrowingArea&) = delete;
    GrowingArea(GrowingArea&& other) noexcept { take(other); }
    GrowingArea& operator=(GrowingArea&& other) noexcept {
        if (this != &other) {
            reset();
            take(other);
        }
        return *this;
    }
    ~GrowingArea() { reset(); }

    uint8_t* data() const { return bytes; }
    uint64_t size() const { return length; }
    /// The bytes the area holds in the address space: its size rounded up to whole pages, or
    /// more while it holds on to pages.
    uint64_t capacity() const {
#ifdef REELSCAN_GROWING_AREA_ON_HEAP
        return length;
#else
        return mapped;
#endif
    }

    /// From now on, shrinking keeps the first `bytes` mapped (at most what is mapped now), so
    /// that the pages written there stay resident for the next fill; 0 gives back all that a
    /// shrink leaves, as a new area does. On the heap, areas are always sized exactly.
    void holdOnTo(uint64_t bytes) {
#ifndef REELSCAN_GROWING_AREA_ON_HEAP
        held = std::min(bytes, mapped);
#else
        (void)bytes;
#endif
    }

    /// Makes the area `size` bytes long, keeping its first bytes; bytes it gains hold no
    /// defined value. False, with the area unchanged, when the memory cannot be had.
    bool resize(uint64_t size) {
        if (size == length) return true;
        if (size > SIZE_MAX / 2) return false;
#ifdef REELSCAN_GROWING_AREA_ON_HEAP
        if (size == 0) {
            reset();
            return true;
        }
        void* moved = std::realloc(bytes, size);
        if (!moved) return false;
        bytes = static_cast<uint8_t*>(moved);
#else
        if (size == 0 && held == 0) {
            reset();
            return true;
        }
        const uint64_t pages = roundToPages(std::max(size, held));
        if (pages != mapped) {
            // The kernel grows a mapping in place where the addresses after it are free, and
            // otherwise moves it whole; either way it counts only the growth against the
            // address-space limit. Mapping the larger area first and moving the old one into
            // it would count both.
            void* moved = bytes               ? mremap(bytes, mapped, pages, MREMAP_MAYMOVE)
                          : pages >= hugePage ? mapAligned(pages)
                                              : mmap(nullptr, pages, PROT_READ | PROT_WRITE,
                                                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (moved == MAP_FAILED) return false;
#ifdef MADV_HUGEPAGE
            if (bytes && pages > mapped && pages >= hugePage) madvise(moved, pages, MADV_HUGEPAGE);
#endif
            bytes = static_cast<uint8_t*>(moved);
            mapped = pages;
        }
#endif
        length = size;
        return true;
    }

    /// Gives all of the area's memory back.
    void reset() {
#ifdef REELSCAN_GROWING_AREA_ON_HEAP
        std::free(bytes);
#else
        if (bytes) munmap(bytes, mapped);
        mapped = 0;
        held = 0;
#endif
        bytes = nullptr;
        length = 0;
    }

private:
    void take(GrowingArea& other) {
        bytes = std::exchange(other.bytes, nullptr);
        length = std::exchange(other.length, 0);
#ifndef REELSCAN_GROWING_AREA_ON_HEAP
        mapped = std::exchange(other.mapped, 0);
        held = std::exchange(other.held, 0);
#endif
    }

    static constexpr uint64_t hugePage = uint64_t{1} << 21;

    /// Whole pages; from 2 MiB on, whole 2 MiB pages, so the area's end is one too.
    static uint64_t roundToPages(uint64_t size) {
        const auto page =
            size >= hugePage ? hugePage : static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
        return (size + page - 1) / page * page;
    }

#ifndef REELSCAN_GROWING_AREA_ON_HEAP
    /// A fresh area of `pages` bytes at a 2 MiB boundary, asking for 2 MiB pages: filling it
    /// then costs one fault per 2 MiB instead of one per 4 KiB, as for the untouched areas.
    /// Where it must move to grow, the kernel keeps whole 2 MiB pages whole and (on recent
    /// systems) places a mapping of whole 2 MiB pages at such a boundary too. MAP_FAILED when
    /// the memory cannot be had.
    static void* mapAligned(uint64_t pages) {
        void* fresh = mmap(nullptr, pages + hugePage, PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (fresh == MAP_FAILED) return MAP_FAILED;
        const auto start = reinterpret_cast<uintptr_t>(fresh);
        const uintptr_t aligned = (start + hugePage - 1) & ~(hugePage - 1);
        if (aligned > start) munmap(fresh, aligned - start);
        const uintptr_t slack = start + pages + hugePage - (aligned + pages);
        if (slack > 0) munmap(reinterpret_cast<void*>(aligned + pages), slack);
        void* area = reinterpret_cast<void*>(aligned);
#ifdef MADV_HUGEPAGE
        madvise(area, pages, MADV_HUGEPAGE);  // only advice
#endif
        return area;
    }
#endif

    uint8_t* bytes = nullptr;
    uint64_t length = 0;
#ifndef REELSCAN_GROWING_AREA_ON_HEAP
    uint64_t mapped = 0;  // rounded up to whole pages
    uint64_t held = 0;    // kept mapped when shrinking; at most `mapped`
#endif
};

}  // namespace reelscan
