// SPDX-License-Identifier: MIT
// The archive reader on archives a real crawler wrote: a small HTTP server on 127.0.0.1 serves
// movies plainly, chunked and gzip-encoded, from a nested path too; wget crawls them into a
// gzip and a plain WARC; the reader must give exactly the movies served, with their URLs, and
// places that hold their records.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "batch/archive.h"
#include "tests/batch/schema_check.h"
#include "tests/support/archive_writer.h"
#include "tests/support/movie_builder.h"
#include "tests/support/program_run.h"
#include "tests/support/scratch_dir.h"

using namespace reelscan::test;
using reelscan::batch::ArchiveReader;
using reelscan::batch::ArchiveRecord;
namespace fs = std::filesystem;

namespace {

// Serves the files under argv[1] on 127.0.0.1, on a port the system picks, written to argv[2]
// once listening. Paths naming "chunked" are sent chunked, those naming "gzip" gzip-encoded.
// It ends itself after two minutes whatever happens to the test.
constexpr const char* serverScript = R"(
import gzip, http.server, os, sys, threading
root, portfile = sys.argv[1], sys.argv[2]
threading.Timer(120, lambda: os._exit(0)).start()

class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def do_GET(self):
        try:
            with open(os.path.join(root, self.path.lstrip("/")), "rb") as f:
                data = f.read()
        except OSError:
            self.send_error(404)
            return
        self.send_response(200)
        self.send_header("Content-Type", "text/html" if self.path.endswith(".html") else "application/x-qmv")
        if "gzip" in self.path:
            data = gzip.compress(data)
            self.send_header("Content-Encoding", "gzip")
        if "chunked" in self.path:
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            for i in range(0, len(data), 100):
                piece = data[i:i + 100]
                self.wfile.write(b"%x\r\n" % len(piece) + piece + b"\r\n")
            self.wfile.write(b"0\r\n\r\n")
        else:
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)
    def log_message(self, *args):
        pass

server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
with open(portfile + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
os.rename(portfile + ".tmp", portfile)
server.serve_forever()
)";

/// The server, started on a free port and stopped by its process id.
class Server {
public:
    explicit Server(const fs::path& dir) {
        const fs::path script = dir / "server.py";
        writeFile(script, serverScript);
        const fs::path portFile = dir / "port";
        pid = fork();
        if (pid == 0) {
            execl("/usr/bin/python3", "python3", script.c_str(), (dir / "site").c_str(),
                  portFile.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (port.empty() && std::chrono::steady_clock::now() < deadline) {
            port = readFile(portFile);
            if (port.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    ~Server() {
        if (pid <= 0) return;
        kill(pid, SIGTERM);
        for (int i = 0; i < 250 && waitpid(pid, nullptr, WNOHANG) == 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (waitpid(pid, nullptr, WNOHANG) == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    std::string base() const { return "http://127.0.0.1:" + port + "/"; }
    bool listening() const { return !port.empty(); }

private:
    pid_t pid = -1;
    std::string port;
};

struct Served {
    std::string path;
    Bytes movie;
};

/// Every record the reader gives for the archive at `path`.
std::vector<ArchiveRecord> readArchive(const fs::path& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0) << path;
    std::vector<ArchiveRecord> records;
    ArchiveReader reader(fd, uint64_t{1} << 30);
    ArchiveRecord record;
    while (reader.next(record)) records.push_back(record);
    close(fd);
    return records;
}

constexpr char wgetPrefix[] = "reelscan-wget";
using WgetCrawl = ScratchDirTest<wgetPrefix>;

TEST_F(WgetCrawl, ArchivesHoldExactlyTheMoviesServed) {
    if (access("/usr/bin/wget", X_OK) != 0 || access("/usr/bin/python3", X_OK) != 0) {
        GTEST_SKIP() << "wget or python3 is not installed";
    }
    // Movies large enough to be sent in several chunks.
    const auto filled = [](const std::string& name, bool compressed) {
        std::vector<std::string> strings;
        for (int i = 0; i < 40; ++i)
            strings.push_back(name + "/page" + std::to_string(i) + ".html");
        return movie(actionsTag({pushStrings(strings)}), {.version = 6, .compressed = compressed});
    };
    const std::vector<Served> served = {
        {"movies/plain.qmv", filled("plain", false)},
        {"movies/deep/nested/chunked.qmv", filled("chunked", true)},
        {"gzip.qmv", filled("gzip", false)},
        {"movies/chunked-gzip.qmv", filled("both", true)},
    };
    for (const Served& s : served) writeFile(dir / "site" / s.path, s.movie);
    writeFile(dir / "site" / "index.html", "<html><body>VMQ is not here</body></html>");

    const Server server(dir);
    ASSERT_TRUE(server.listening()) << "the test server did not start";
    std::string urls = server.base() + "index.html";
    for (const Served& s : served) urls += " " + server.base() + s.path;

    for (const bool compressed : {true, false}) {
        const fs::path crawl = dir / (compressed ? "gz" : "plain") / "crawl";
        fs::create_directories(crawl.parent_path());
        const std::string command =
            "cd '" + crawl.parent_path().string() +
            "' && timeout 60 /usr/bin/wget --no-config --no-proxy -q --tries=1 --timeout=10 "
            "-O /dev/null --warc-file=crawl --warc-cdx" +
            (compressed ? "" : " --no-warc-compression") + " " + urls + " 2>wget.log";
        ASSERT_EQ(std::system(command.c_str()), 0) << command << "\n"
                                                   << readFile(crawl.parent_path() / "wget.log");
        const fs::path warc = crawl.string() + (compressed ? ".warc.gz" : ".warc");
        const Bytes archive = readFile(warc);
        ASSERT_TRUE(reelscan::batch::startsLikeArchive(archive));

        std::vector<const ArchiveRecord*> movies;
        const std::vector<ArchiveRecord> records = readArchive(warc);
        for (const ArchiveRecord& record : records) {
            EXPECT_NE(record.outcome, ArchiveRecord::Outcome::Failed) << record.reason;
            if (record.outcome == ArchiveRecord::Outcome::Movie) movies.push_back(&record);
        }
        ASSERT_EQ(movies.size(), served.size()) << warc;
        std::map<uint64_t, std::string> cdxOffsets;  // wget's own index
        {
            std::istringstream cdx(readFile(crawl.string() + ".cdx"));
            std::string line;
            std::getline(cdx, line);  // the legend
            while (std::getline(cdx, line)) {
                std::istringstream fields(line);
                std::vector<std::string> f{std::istream_iterator<std::string>(fields), {}};
                if (f.size() >= 9) cdxOffsets[std::stoull(f[8])] = f[0];
            }
        }
        for (size_t i = 0; i < served.size(); ++i) {
            const ArchiveRecord& m = *movies[i];
            EXPECT_EQ(m.url, server.base() + served[i].path);
            EXPECT_EQ(m.payload, served[i].movie) << m.url;
            EXPECT_TRUE(m.recordId && m.recordId->starts_with("<urn:uuid:")) << m.url;
            EXPECT_FALSE(m.date.empty());
            // The place holds that record alone, and is where wget's index puts it.
            EXPECT_EQ(cdxOffsets[m.offset], m.url) << m.offset;
            const std::vector<ArchiveRecord> alone = [&] {
                std::vector<ArchiveRecord> out;
                ArchiveReader reader(std::string_view(archive).substr(m.offset, m.length),
                                     uint64_t{1} << 30);
                ArchiveRecord record;
                while (reader.next(record)) out.push_back(record);
                return out;
            }();
            ASSERT_EQ(alone.size(), 1u) << m.url;
            EXPECT_EQ(alone[0].url, m.url);
            EXPECT_EQ(alone[0].payload, m.payload);
        }

        // reelscan-batch on the crawl gives the lines of the same movies as files, listed with
        // their URLs, but for where each came from.
        std::string list;
        for (const Served& s : served)
            list += "../site/" + s.path + "\t" + server.base() + s.path + "\n";
        writeFile(crawl.parent_path() / "list", list);
        const auto lines = [&](const std::vector<std::string>& args) {
            const ProgramRun r =
                finishProgram(startProgram(REELSCAN_BATCH_BINARY, crawl.parent_path(), args),
                              crawl.parent_path());
            EXPECT_EQ(r.status, 0) << r.err;
            std::vector<nlohmann::json> out;
            std::istringstream in(r.out);
            for (std::string line; std::getline(in, line);) {
                checkAgainstSchema(line);
                out.push_back(nlohmann::json::parse(line));
            }
            return out;
        };
        const auto fromArchive = lines({"-x", warc.filename().string()});
        const auto fromFiles = lines({"-x", "--format", "jsonl", "--from", "list"});
        ASSERT_EQ(fromArchive.size(), served.size());
        ASSERT_EQ(fromFiles.size(), served.size());
        for (size_t i = 0; i < served.size(); ++i) {
            const nlohmann::json& a = fromArchive[i];
            SCOPED_TRACE(served[i].path);
            EXPECT_EQ(a["url"], movies[i]->url);
            EXPECT_EQ(a["warc"]["file"], warc.filename().string());
            EXPECT_EQ(a["warc"]["offset"], movies[i]->offset);
            EXPECT_EQ(a["warc"]["length"], movies[i]->length);
            EXPECT_EQ(a["path"], nullptr);
            for (const char* member :
                 {"ok", "size", "sha256", "version", "texts", "links", "url"}) {
                EXPECT_EQ(a[member], fromFiles[i][member]) << member;
            }
            ASSERT_EQ(a["links"].size(), 40u);
            EXPECT_TRUE(a["links"][0]["resolved"].get<std::string>().starts_with(server.base()));
        }
    }
}

}  // namespace
