// SPDX-License-Identifier: MIT
// Times the converter and the loading floor over the benchmark movies and prints one table.
//
//   bench_table --tool REELSCAN --baseline LOAD_BASELINE [--runs N] [--only TEXT] MANIFEST
//
// MANIFEST (written by make_bench_movies) holds one movie a line: name, path, target. Each
// movie is converted once untimed (to warm the page cache), then the floor and the tool run N
// times each, alternately, with standard output and standard error on /dev/null. The table
// shows medians of wall time, and the largest peak resident set seen in any run.
//
// Targets, comma-separated, each checked against the medians:
//   ratio<=X   tool time at most X times the floor's
//   mibs>=X    at least X MiB of movie (announced length) per second
//   ref<=X     at most X times the time of an ordinary plain movie of the same file size,
//              interpolated between the movies named "tiny" and "typical"
//   rss<X      peak resident set below X MiB
// and on every movie: peak resident set at most the announced length plus the file size
// plus 16 MiB. The table is printed whole either way; the exit status is 1 when a movie
// missed a target (or could not be read), 2 on a usage error, so that scripts notice.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr double MiB = 1024.0 * 1024.0;

struct Run {
    double seconds = 0;
    double peakMiB = 0;
    int status = -1;
};

/// Runs `program movie` with its output discarded; wall time from spawn to reaping.
Run runOnce(const std::string& program, const std::string& movie) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(movie.c_str()), nullptr};
    Run run;
    timespec start, end;
    clock_gettime(CLOCK_MONOTONIC, &start);
    pid_t pid;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ) != 0) {
        std::perror(program.c_str());
        std::exit(1);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    clock_gettime(CLOCK_MONOTONIC, &end);
    posix_spawn_file_actions_destroy(&actions);
    run.seconds = double(end.tv_sec - start.tv_sec) + double(end.tv_nsec - start.tv_nsec) * 1e-9;
    run.peakMiB = double(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Row {
    std::string name, path, target;
    double fileMiB = 0, movieMiB = 0;
    double toolSeconds = 0, floorSeconds = 0, fastFloorSeconds = 0, peakMiB = 0;
    int status = -1;
};

bool readMovieLength(const std::string& path, double& fileMiB, double& movieMiB) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return false;
    fileMiB = double(st.st_size) / MiB;
    unsigned char header[8] = {};
    std::ifstream in(path, std::ios::binary);
    in.read(reinterpret_cast<char*>(header), 8);
    const uint32_t length = uint32_t{header[4]} | uint32_t{header[5]} << 8 |
                            uint32_t{header[6]} << 16 | uint32_t{header[7]} << 24;
    movieMiB = double(length) / MiB;
    return true;
}

std::string fixed(double v, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, v);
    return text;
}

/// Few significant digits, whatever the magnitude.
std::string shortNumber(double v) {
    if (v >= 100) return fixed(v, 0);
    if (v >= 10) return fixed(v, 1);
    if (v >= 1) return fixed(v, 2);
    return fixed(v, 3);
}

}  // namespace

int main(int argc, char** argv) {
    std::string tool, baseline, fastBaseline, manifest, only;
    int runs = 7;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--tool" && hasValue) {
            tool = argv[++i];
        } else if (arg == "--baseline" && hasValue) {
            baseline = argv[++i];
        } else if (arg == "--fast-baseline" && hasValue) {
            fastBaseline = argv[++i];
        } else if (arg == "--runs" && hasValue) {
            runs = std::atoi(argv[++i]);
        } else if (arg == "--only" && hasValue) {
            only = argv[++i];
        } else {
            manifest = arg;
        }
    }
    if (tool.empty() || baseline.empty() || manifest.empty() || runs < 1) {
        std::fprintf(stderr,
                     "usage: bench_table --tool REELSCAN --baseline LOAD_BASELINE "
                     "[--fast-baseline LOAD_BASELINE] [--runs N] [--only TEXT] MANIFEST\n");
        return 2;
    }

    std::vector<Row> rows;
    std::ifstream list(manifest);
    for (std::string line; std::getline(list, line);) {
        Row row;
        std::istringstream fields(line);
        std::getline(fields, row.name, '\t');
        std::getline(fields, row.path, '\t');
        std::getline(fields, row.target, '\t');
        const bool reference = row.name == "tiny" || row.name == "typical";
        if (!only.empty() && row.name.find(only) == std::string::npos && !reference) continue;
        if (!readMovieLength(row.path, row.fileMiB, row.movieMiB)) {
            std::fprintf(stderr, "bench_table: cannot read %s\n", row.path.c_str());
            return 1;
        }
        rows.push_back(row);
    }

    for (Row& row : rows) {
        std::fprintf(stderr, "timing %s\n", row.name.c_str());
        runOnce(baseline, row.path);
        runOnce(tool, row.path);
        std::vector<double> toolTimes, floorTimes, fastFloorTimes;
        for (int i = 0; i < runs; ++i) {
            floorTimes.push_back(runOnce(baseline, row.path).seconds);
            if (!fastBaseline.empty()) {
                fastFloorTimes.push_back(runOnce(fastBaseline, row.path).seconds);
            }
            const Run run = runOnce(tool, row.path);
            toolTimes.push_back(run.seconds);
            row.peakMiB = std::max(row.peakMiB, run.peakMiB);
            if (i == 0 || run.status != 0) row.status = run.status;
        }
        row.toolSeconds = median(toolTimes);
        row.floorSeconds = median(floorTimes);
        if (!fastBaseline.empty()) row.fastFloorSeconds = median(fastFloorTimes);
    }

    // The reference line for crafted movies: an ordinary plain movie's time, linear in size.
    const Row* tiny = nullptr;
    const Row* typical = nullptr;
    for (const Row& r : rows) {
        if (r.name == "tiny") tiny = &r;
        if (r.name == "typical") typical = &r;
    }
    auto referenceSeconds = [&](double fileMiB) -> double {
        if (!tiny || !typical) return std::nan("");
        const double slope =
            (typical->toolSeconds - tiny->toolSeconds) / (typical->fileMiB - tiny->fileMiB);
        return tiny->toolSeconds + slope * (fileMiB - tiny->fileMiB);
    };

    std::printf(
        "| movie | file MiB | movie MiB | tool ms | MiB/s | floor ms | ratio | peak RSS MiB "
        "| movie+file MiB | exit | target | met |\n");
    std::printf("|---|--:|--:|--:|--:|--:|--:|--:|--:|--:|---|---|\n");
    int missed = 0;
    for (const Row& r : rows) {
        const double ratio = r.toolSeconds / r.floorSeconds;
        const double throughput = r.movieMiB / r.toolSeconds;
        const double bound = r.movieMiB + r.fileMiB;
        std::vector<std::string> verdicts;
        bool met = r.peakMiB <= bound + 16;
        if (!met) verdicts.push_back("RSS over bound");
        std::istringstream targets(r.target);
        for (std::string t; std::getline(targets, t, ',');) {
            if (t == "-") continue;
            const size_t cut = t.find_first_of("<>");
            const std::string metric = t.substr(0, cut);
            const double limit = std::atof(t.c_str() + t.find_first_of("0123456789"));
            bool ok = true;
            if (metric == "ratio") ok = ratio <= limit;
            if (metric == "mibs") ok = throughput >= limit;
            if (metric == "rss") ok = r.peakMiB < limit;
            if (metric == "ref") {
                const double times = r.toolSeconds / referenceSeconds(r.fileMiB);
                ok = times <= limit;
                verdicts.push_back(shortNumber(times) + "x ref");
            }
            if (!ok) verdicts.push_back("MISSED " + t);
            met = met && ok;
        }
        if (!met) ++missed;
        std::string verdict = met ? "yes" : "no";
        for (const auto& v : verdicts) verdict += "; " + v;
        // A 20-byte file announcing 4 GiB has no throughput worth the name.
        const bool meaningfulRate =
            r.status == 0 && r.movieMiB >= 1 && r.movieMiB <= 100 * r.fileMiB;
        std::printf("| %s | %s | %s | %s | %s | %s | %s | %s | %s | %d | %s | %s |\n",
                    r.name.c_str(), shortNumber(r.fileMiB).c_str(), shortNumber(r.movieMiB).c_str(),
                    shortNumber(r.toolSeconds * 1e3).c_str(),
                    meaningfulRate ? fixed(throughput, 0).c_str() : "-",
                    shortNumber(r.floorSeconds * 1e3).c_str(), fixed(ratio, 2).c_str(),
                    shortNumber(r.peakMiB).c_str(), shortNumber(bound).c_str(), r.status,
                    r.target.c_str(), verdict.c_str());
    }
    std::printf(
        "\n%d run(s) per program and movie; medians of wall time; %d movie(s) missed "
        "a target.\n",
        runs, missed);
    if (!fastBaseline.empty()) {
        std::printf(
            "\n| movie | zlib floor ms | libdeflate floor ms | tool ms | ratio to zlib floor "
            "| ratio to libdeflate floor |\n|---|--:|--:|--:|--:|--:|\n");
        for (const Row& r : rows) {
            std::printf("| %s | %s | %s | %s | %s | %s |\n", r.name.c_str(),
                        shortNumber(r.floorSeconds * 1e3).c_str(),
                        shortNumber(r.fastFloorSeconds * 1e3).c_str(),
                        shortNumber(r.toolSeconds * 1e3).c_str(),
                        fixed(r.toolSeconds / r.floorSeconds, 2).c_str(),
                        fixed(r.toolSeconds / r.fastFloorSeconds, 2).c_str());
        }
    }
    return missed == 0 ? 0 : 1;
}
