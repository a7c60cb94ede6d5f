// SPDX-License-Identifier: MIT
#include "movie/area_pool.h"

#include <utility>

namespace reelscan {

namespace {

struct KeptAreas {
    GrowingArea areas[2];  // by AreaUse
    ~KeptAreas();
};

// Set once the thread's kept areas are gone: a converter that outlives them (one in a
// thread-local object destroyed later) then allocates and frees its areas as a new one does.
thread_local bool keptAreasGone = false;

KeptAreas::~KeptAreas() { keptAreasGone = true; }

KeptAreas* keptAreas() {
    thread_local KeptAreas kept;
    return keptAreasGone ? nullptr : &kept;
}

}  // namespace

GrowingArea borrowArea(AreaUse use) {
    KeptAreas* kept = keptAreas();
    if (!kept) return {};
    GrowingArea area = std::move(kept->areas[static_cast<int>(use)]);
    area.holdOnTo(area.capacity());
    return area;
}

void returnArea(AreaUse use, GrowingArea&& area) {
    KeptAreas* kept = keptAreas();
    if (kept && area.capacity() <= keptAreaLimit) {
        GrowingArea& slot = kept->areas[static_cast<int>(use)];
        if (slot.capacity() == 0) {
            slot = std::move(area);
            return;
        }
    }
    area.reset();
}

uint64_t keptAreaBytes() {
    KeptAreas* kept = keptAreas();
    if (!kept) return 0;
    uint64_t bytes = 0;
    for (const GrowingArea& area : kept->areas) bytes += area.capacity();
    return bytes;
}

void releaseKeptAreas() {
    if (KeptAreas* kept = keptAreas()) {
        for (GrowingArea& area : kept->areas) area.reset();
    }
}

}  // namespace reelscan
