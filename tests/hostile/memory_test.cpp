// SPDX-License-Identifier: MIT
// A tiny file whose header announces 4 GiB: handled cleanly, and the process's peak resident
// memory stays small, because the announced buffer is allocated but never filled. Address space
// follows the input too: movies convert under a limit of what they hold, not what they announce.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "movie/area_pool.h"
#include "tests/support/convert.h"
#include "tests/support/movie_builder.h"
#include "tests/support/sanitizers.h"

using namespace reelscan;
using namespace reelscan::test;

namespace {

constexpr uint32_t fourGiB = 0xFFFFFFFF;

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

/// The address space this process maps now, in bytes.
uint64_t mappedBytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmSize:")) {
            uint64_t kiB = 0;
            std::istringstream(line.substr(7)) >> kiB;
            return kiB << 10;
        }
    }
    return 0;
}

/// Runs `work` in a fresh fork whose address space may grow by `allowance` bytes beyond what
/// it maps already; true when the work returned true there.
template <typename Work>
bool succeedsWithinAddressSpace(uint64_t allowance, Work work) {
    const pid_t pid = fork();
    if (pid == 0) {
        const uint64_t mapped = mappedBytes();
        const rlimit limit{.rlim_cur = mapped + allowance, .rlim_max = mapped + allowance};
        if (mapped == 0 || setrlimit(RLIMIT_AS, &limit) != 0) _exit(2);
        _exit(work() ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

TEST(HugeAnnouncement, AddressSpaceFollowsTheInput) {
#ifdef REELSCAN_SHADOW_MEMORY
    GTEST_SKIP() << "the sanitizer's shadow memory needs more address space than the limit";
#else
    constexpr uint64_t MiB = 1 << 20;
    // A body of 32 MiB: an unknown tag of filler, then a field whose text reaches the page.
    const Bytes filler = tag(777, Bytes(32 * MiB, '\0'), true);
    const Bytes field = editText({.text = "here"});
    const Bytes bodyTags = filler + field;
    const Bytes plain = movie(bodyTags);
    const Bytes packed = movie(bodyTags, {.compressed = true});
    // The same compressed body under a header announcing 4 GiB: its stream ends early.
    const Bytes packedHuge = header("KMQ", 6, fourGiB) + packed.substr(8);
    struct Case {
        const char* what;
        const Bytes& input;
        uint64_t allowance;  // what the input holds and inflates to, and 64 MiB
        bool converts;
        bool showsField;
    };
    const Bytes tiny = hugePacked();
    const Bytes tinyPlain = hugePlain();
    const Case cases[] = {
        {"tiny compressed, announcing 4 GiB", tiny, 64 * MiB, true, false},
        {"tiny plain, announcing 4 GiB", tinyPlain, 64 * MiB, false, false},
        {"plain, 32 MiB", plain, plain.size() + 64 * MiB, true, true},
        // Read in steps, each counting only what it adds: a step that needed the old area and
        // the new one at once would need twice the body.
        {"plain, 32 MiB, closely", plain, plain.size() + 8 * MiB, true, true},
        {"compressed, 32 MiB", packed, packed.size() + 32 * MiB + 64 * MiB, true, true},
        {"compressed, 32 MiB, announcing 4 GiB", packedHuge, packed.size() + 32 * MiB + 64 * MiB,
         true, true},
    };
    for (const Case& c : cases) {
        const bool asExpected = succeedsWithinAddressSpace(c.allowance, [&] {
            const Converted r = convertMovie(c.input);
            const bool shows = bodyOf(r.page).find("here") != std::string::npos;
            return r.ok == c.converts && shows == c.showsField &&
                   r.error == (c.converts ? ErrorCode::None : ErrorCode::BodyCutShort);
        });
        EXPECT_TRUE(asExpected) << c.what;
    }
#endif
}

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

TEST(KeptAreas, FailNoMovieThatANewProcessConverts) {
#ifdef REELSCAN_SHADOW_MEMORY
    GTEST_SKIP() << "the sanitizer's shadow memory needs more address space than the limit";
#else
    constexpr uint64_t MiB = 1 << 20;
    // Incompressible filler fills both areas a thread keeps nearly to their limit; then a
    // plain movie of 32 MiB meets an address-space limit that leaves it as little as a new
    // process needs (see AddressSpaceFollowsTheInput), so the memory kept is what it lacks.
    std::mt19937 random(11);
    Bytes noise(keptAreaLimit - MiB, '\0');
    for (char& c : noise) c = static_cast<char>(random());
    const Bytes filler = movie(tag(777, noise, true), {.compressed = true});
    const Bytes plain = movie(tag(777, Bytes(32 * MiB, '\0'), true) + editText({.text = "here"}));
    releaseKeptAreas();  // the fork starts from what this thread kept
    const bool converted = succeedsWithinAddressSpace(plain.size() + 8 * MiB, [&] {
        if (!convertMovie(filler).ok || keptAreaBytes() < 2 * (keptAreaLimit - MiB)) return false;
        const Converted r = convertMovie(plain);
        return r.ok && bodyOf(r.page) == "<p>here</p>\n";
    });
    EXPECT_TRUE(converted);
#endif
}
