// SPDX-License-Identifier: MIT
// The large areas a thread keeps from one conversion to the next.
#pragma once

#include <cstdint>

#include "movie/untouched_memory.h"

namespace reelscan {

/// What a kept area holds during a conversion; each use has its own.
enum class AreaUse : uint8_t {
    Movie,  // the loaded movie, header included
    Input,  // a compressed body as it arrives, before it is inflated
};

/// An area larger than this after its movie is given back rather than kept: a thread keeps at
/// most this much of each use. Below 2 MiB an area is made of 4 KiB pages, whose faults cost
/// most; larger areas use 2 MiB pages, so keeping them saves little beside what filling them
/// costs anyway.
inline constexpr uint64_t keptAreaLimit = uint64_t{8} << 20;

/// The area this thread kept for `use` (empty when none was kept), holding on to its pages so
/// that filling it faults none of them in again. Whatever an earlier movie wrote may still lie
/// in it: only what the borrower writes itself is data.
GrowingArea borrowArea(AreaUse use);
/// Keeps `area` for the thread's next conversion, or gives its memory back when it is larger
/// than keptAreaLimit, when the thread already keeps one for `use`, or when the thread is
/// ending.
void returnArea(AreaUse use, GrowingArea&& area);
/// The bytes of address space the areas this thread keeps take.
uint64_t keptAreaBytes();
/// Gives back the memory of every area this thread keeps.
void releaseKeptAreas();

/// An area borrowed for the life of a scope.
class BorrowedArea {
public:
    explicit BorrowedArea(AreaUse use) : use(use), area(borrowArea(use)) {}
    BorrowedArea(const BorrowedArea&) = delete;
    BorrowedArea& operator=(const BorrowedArea&) = delete;
    ~BorrowedArea() { returnArea(use, static_cast<GrowingArea&&>(area)); }

    GrowingArea& operator*() { return area; }
    GrowingArea* operator->() { return &area; }

private:
    AreaUse use;
    GrowingArea area;
};

}  // namespace reelscan
