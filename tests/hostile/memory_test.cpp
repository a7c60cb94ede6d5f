// A tiny file whose header announces 4 GiB: handled cleanly, and the process's peak resident
// memory stays small, because the announced buffer is allocated but never filled.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "tests/support/convert.h"
#include "tests/support/movie_builder.h"

using namespace reelscan;
using namespace reelscan::test;

namespace {

constexpr uint32_t fourGiB = 0xFFFFFFFF;

#if defined(__SANITIZE_ADDRESS__)
#define REELSCAN_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define REELSCAN_ASAN 1
#endif
#endif

/// What the conversions may add to the peak. AddressSanitizer keeps a shadow byte for every 8
/// bytes of heap and writes the shadow of a large block when it frees it; with it, the
/// allowance grows by that share of the two 4 GiB blocks the compressed movie allocates. A
/// buffer filled with zeros would still exceed it by gigabytes.
#ifdef REELSCAN_ASAN
constexpr long allowedGrowthKiB = 64 * 1024 + 2 * (4L << 20) / 8;
#else
constexpr long allowedGrowthKiB = 64 * 1024;
#endif

/// A compressed movie announcing 4 GiB whose small stream holds an empty body.
Bytes hugePacked() {
    return header("KMQ", 6, fourGiB) + deflate(rect(0, 0, 0, 0) + Bytes(6, '\0'));
}

/// A plain movie announcing 4 GiB with only 12 body bytes: 20 bytes.
Bytes hugePlain() { return header("VMQ", 6, fourGiB) + Bytes(12, '\0'); }

long peakResidentKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

/// Runs `work` in a fresh fork and returns how far it raised the child's peak resident memory,
/// in KiB; -1 when the child failed. The child first lowers its inherited peak to what it
/// actually holds, so the parent's history does not hide the growth.
template <typename Work>
long peakGrowthInFork(Work work) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        std::ofstream("/proc/self/clear_refs") << "5";  // reset the peak to the current size
        const long before = peakResidentKiB();
        const bool ok = work();
        const long growth = peakResidentKiB() - before;
        const long message = ok ? growth : -1;
        const bool sent = write(fds[1], &message, sizeof message) == sizeof message;
        _exit(sent ? 0 : 1);
    }
    close(fds[1]);
    long growth = -1;
    if (read(fds[0], &growth, sizeof growth) != sizeof growth) growth = -1;
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? growth : -1;
}

}  // namespace

TEST(HugeAnnouncement, PeakResidentMemoryStaysSmall) {
    ASSERT_LE(hugePacked().size(), 20u);
    ASSERT_EQ(hugePlain().size(), 20u);
    const long growthKiB = peakGrowthInFork([] {
        const auto plain = convertMovie(hugePlain());
        const auto packed = convertMovie(hugePacked());
        // The plain body is short and fails; the stream converts what it holds.
        return !plain.ok && packed.ok && bodyOf(packed.page).empty();
    });
    ASSERT_GE(growthKiB, 0) << "the conversions in the child did not turn out as expected";
    EXPECT_LT(growthKiB, allowedGrowthKiB);
}
