// SPDX-License-Identifier: MIT
// The archive reader: the record shapes writers produce in every layout, the places a CDX index
// gives, the movie limit, and damaged archives (named once, at the bad record, with reading
// going on where the layout allows).
#include "batch/archive.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "tests/support/archive_writer.h"
#include "tests/support/movie_builder.h"

using namespace reelscan::test;
using reelscan::batch::ArchiveReader;
using reelscan::batch::ArchiveRecord;
using Outcome = reelscan::batch::ArchiveRecord::Outcome;

namespace {

constexpr uint64_t noLimit = uint64_t{1} << 30;

/// A small movie told apart from the others by `name`; compressed ones start "KMQ".
Bytes smallMovie(const std::string& name, bool compressed = false) {
    return movie(actionsTag({urlAction("http://" + name + ".example/index.html")}),
                 {.version = 6, .compressed = compressed});
}

/// Every record of `archive`, read from memory and, the same, from a file descriptor.
std::vector<ArchiveRecord> readAll(std::string_view archive, uint64_t limit = noLimit) {
    std::vector<ArchiveRecord> records;
    ArchiveReader reader(archive, limit);
    ArchiveRecord record;
    while (reader.next(record)) records.push_back(record);
    EXPECT_EQ(reader.counts().records, records.size());

    std::FILE* file = std::tmpfile();
    std::fwrite(archive.data(), 1, archive.size(), file);
    std::fflush(file);
    const int fd = dup(fileno(file));
    std::fclose(file);
    lseek(fd, 0, SEEK_SET);
    ArchiveReader fromFile(fd, limit);
    size_t i = 0;
    while (fromFile.next(record)) {
        if (i >= records.size()) {
            ADD_FAILURE() << "the file gave more records";
            break;
        }
        EXPECT_EQ(record.outcome, records[i].outcome) << i;
        EXPECT_EQ(record.offset, records[i].offset) << i;
        EXPECT_EQ(record.payload, records[i].payload) << i;
        EXPECT_EQ(record.reason, records[i].reason) << i;
        ++i;
    }
    EXPECT_EQ(i, records.size());
    close(fd);
    return records;
}

/// What a test expects of one record.
struct Expected {
    Outcome outcome;
    std::string type;
    std::string url;
    std::string payload;  // for movies
    std::string reason;   // for the others
};

void expectRecords(const std::vector<ArchiveRecord>& got, const std::vector<Expected>& expected,
                   const std::string& label) {
    ASSERT_EQ(got.size(), expected.size()) << label;
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].outcome, expected[i].outcome)
            << label << " #" << i << " " << got[i].reason;
        EXPECT_EQ(got[i].type, expected[i].type) << label << " #" << i;
        EXPECT_EQ(got[i].url, expected[i].url) << label << " #" << i;
        EXPECT_EQ(got[i].payload, expected[i].payload) << label << " #" << i;
        EXPECT_EQ(got[i].reason, expected[i].reason) << label << " #" << i;
    }
}

WarcRecord response(const std::string& url, const Bytes& block) {
    return {.type = "response", .url = url, .block = block};
}

Bytes gzipped(const Bytes& data) { return gzipMember(data); }

/// A crawl of every kind of record, and what the reader must make of each.
struct Crawl {
    std::vector<Bytes> records;
    std::vector<Expected> expected;
};
Crawl everyKind() {
    const Bytes a = smallMovie("a"), b = smallMovie("b", true), c = smallMovie("c"),
                d = smallMovie("d", true), e = smallMovie("e"), f = smallMovie("f"),
                g = smallMovie("g");
    Crawl crawl;
    const auto add = [&](const WarcRecord& record, Expected expected) {
        crawl.records.push_back(warcRecord(record));
        crawl.expected.push_back(std::move(expected));
    };
    add({.type = "warcinfo", .block = "software: tests\r\n"},
        {Outcome::Skipped, "warcinfo", "", "", "warcinfo record"});
    add({.type = "request",
         .url = "http://site.example/a.qmv",
         .block = "GET /a.qmv HTTP/1.1\r\n\r\n"},
        {Outcome::Skipped, "request", "http://site.example/a.qmv", "", "request record"});
    add(response("http://site.example/a.qmv", httpResponse({.body = a})),
        {Outcome::Movie, "response", "http://site.example/a.qmv", a, ""});
    add(response("http://site.example/deep/er/b.qmv",
                 httpResponse({.body = b, .chunked = true, .chunkSize = 7})),
        {Outcome::Movie, "response", "http://site.example/deep/er/b.qmv", b, ""});
    add(response("http://site.example/c.qmv",
                 httpResponse({.body = gzipped(c), .contentEncoding = "gzip"})),
        {Outcome::Movie, "response", "http://site.example/c.qmv", c, ""});
    add(response("http://site.example/d.qmv", httpResponse({.body = gzipped(d),
                                                            .contentEncoding = "x-gzip",
                                                            .chunked = true,
                                                            .chunkSize = 5})),
        {Outcome::Movie, "response", "http://site.example/d.qmv", d, ""});
    add(response("http://site.example/e.qmv",
                 httpResponse({.body = deflateStream(e), .contentEncoding = "deflate"})),
        {Outcome::Movie, "response", "http://site.example/e.qmv", e, ""});
    add(response("http://site.example/f.qmv",
                 httpResponse({.body = deflateStream(f, true), .contentEncoding = "deflate"})),
        {Outcome::Movie, "response", "http://site.example/f.qmv", f, ""});
    add(response("http://site.example/",
                 httpResponse({.body = "<html>VMQ</html>", .contentType = "text/html"})),
        {Outcome::Skipped, "response", "http://site.example/", "", "not a movie"});
    add(response("dns:site.example", "20260102030405\nsite.example. 60 IN A 192.0.2.1\n"),
        {Outcome::Skipped, "response", "dns:site.example", "", "not an HTTP response"});
    add({.type = "resource", .url = "file:///srv/g.qmv", .block = g},
        {Outcome::Movie, "resource", "file:///srv/g.qmv", g, ""});
    add({.type = "revisit", .url = "http://site.example/a.qmv", .block = "HTTP/1.1 200 OK\r\n\r\n"},
        {Outcome::Skipped, "revisit", "http://site.example/a.qmv", "", "revisit record"});
    add({.type = "metadata", .url = "http://site.example/a.qmv", .block = "via: x\r\n"},
        {Outcome::Skipped, "metadata", "http://site.example/a.qmv", "", "metadata record"});
    return crawl;
}

Bytes concat(const std::vector<Bytes>& parts) {
    Bytes out;
    for (const Bytes& part : parts) out += part;
    return out;
}

TEST(Archive, EveryLayoutGivesTheRecordsAndTheirPlaces) {
    const Crawl crawl = everyKind();
    const Bytes plain = concat(crawl.records);
    const Bytes perRecord = gzipEach(crawl.records);
    const Bytes whole = gzipMember(plain);

    for (const auto& [label, archive] :
         {std::pair{"plain", plain}, {"per record", perRecord}, {"whole", whole}}) {
        const std::vector<ArchiveRecord> got = readAll(archive);
        expectRecords(got, crawl.expected, label);
        if (got.size() != crawl.records.size()) continue;
        const Bytes space = label == std::string("whole") ? gunzip(whole) : archive;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].date, "2026-01-02T03:04:05Z");
            EXPECT_EQ(got[i].recordId, "<urn:uuid:00000000-0000-4000-8000-000000000000>");
            // Each place holds exactly its record: the member in its own layout, the
            // record's bytes (trailing line ends included) in the others.
            const std::string_view place =
                std::string_view(space).substr(got[i].offset, got[i].length);
            EXPECT_EQ(label == std::string("per record") ? gunzip(place) : Bytes(place),
                      crawl.records[i])
                << label << " #" << i;
        }
    }
    // Counts of the plain read.
    ArchiveReader reader(plain, noLimit);
    ArchiveRecord record;
    while (reader.next(record)) {
    }
    EXPECT_EQ(reader.counts().records, 13u);
    EXPECT_EQ(reader.counts().movies, 7u);
    EXPECT_EQ(reader.counts().skipped, 6u);
    EXPECT_EQ(reader.counts().failed, 0u);
}

TEST(Archive, HeaderFormsOfRealWriters) {
    const Bytes m = smallMovie("m");
    struct Case {
        const char* name;
        WarcRecord record;
        const char* url;
    };
    const Case cases[] = {
        {"Version11",
         {.url = "http://x.example/m.qmv",
          .block = httpResponse({.body = m}),
          .version = "WARC/1.1"},
         "http://x.example/m.qmv"},
        {"AngleBrackets",
         {.url = "<http://x.example/m.qmv>", .block = httpResponse({.body = m})},
         "http://x.example/m.qmv"},
        {"BareLineFeeds",
         {.url = "http://x.example/m.qmv",
          .block = httpResponse({.body = m, .chunked = true, .chunkSize = 9, .lineEnd = "\n"}),
          .lineEnd = "\n"},
         "http://x.example/m.qmv"},
        {"ContinuationLines",
         {.url = "http://x.example/m.qmv",
          .block = httpResponse({.body = m}),
          .extra = {{"WARC-Warcinfo-ID", "<urn:uuid:1>\r\n\t<urn:uuid:2>"},
                    {"Content-Type", "application/http;\r\n msgtype=response"}}},
         "http://x.example/m.qmv"},
        {"NamesInOtherCase",
         {.type = "",
          .url = "",
          .block = httpResponse({.body = m}),
          .extra = {{"warc-type", "response"}, {"WARC-TARGET-URI", "http://x.example/m.qmv"}}},
         "http://x.example/m.qmv"},
    };
    for (const Case& c : cases) {
        const Bytes record = warcRecord(c.record);
        for (const Bytes& archive : {record + record, gzipEach({record, record})}) {
            expectRecords(readAll(archive),
                          {{Outcome::Movie, "response", c.url, m, ""},
                           {Outcome::Movie, "response", c.url, m, ""}},
                          c.name);
        }
    }
}

TEST(Archive, ArcFilesPlainAndPerRecord) {
    const Bytes a = smallMovie("a"), b = smallMovie("b", true), c = smallMovie("c");
    const std::vector<Bytes> records = {
        arcFileHeader(),
        arcRecord("http://site.example/a.qmv", httpResponse({.body = a})),
        arcRecord("ftp://files.example/b.qmv", b, "20250101000000"),
        arcRecord("http://site.example/c.qmv",
                  httpResponse({.body = gzipped(c), .contentEncoding = "gzip", .chunked = true})),
        arcRecord("http://site.example/", httpResponse({.body = "<html></html>"})),
    };
    const std::vector<Expected> expected = {
        {Outcome::Skipped, "filedesc", "filedesc://test.arc", "", "filedesc record"},
        {Outcome::Movie, "response", "http://site.example/a.qmv", a, ""},
        {Outcome::Movie, "response", "ftp://files.example/b.qmv", b, ""},
        {Outcome::Movie, "response", "http://site.example/c.qmv", c, ""},
        {Outcome::Skipped, "response", "http://site.example/", "", "not a movie"},
    };
    const Bytes plain = concat(records), perRecord = gzipEach(records);
    for (const auto& [label, archive] : {std::pair{"plain", plain}, {"per record", perRecord}}) {
        const std::vector<ArchiveRecord> got = readAll(archive);
        expectRecords(got, expected, label);
        if (got.size() != records.size()) continue;
        EXPECT_EQ(got[1].date, "20260102030405");
        EXPECT_EQ(got[2].date, "20250101000000");
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].recordId, std::nullopt);
            const std::string_view place =
                std::string_view(archive).substr(got[i].offset, got[i].length);
            EXPECT_EQ(label == std::string("plain") ? Bytes(place) : gunzip(place), records[i]);
        }
    }
}

TEST(Archive, OnlyMoviesAreHeldToTheLimit) {
    const Bytes small = smallMovie("s");
    const Bytes large = movie(tag(1000, Bytes(5000, 'x')));
    const uint64_t limit = small.size();
    const std::vector<Bytes> records = {
        warcRecord(response("http://x.example/large.qmv", httpResponse({.body = large}))),
        warcRecord(response("http://x.example/big.html",
                            httpResponse({.body = Bytes(5000, '<'), .contentType = "text/html"}))),
        // Small on the wire, large once inflated.
        warcRecord(response("http://x.example/bomb.qmv",
                            httpResponse({.body = gzipped(large), .contentEncoding = "gzip"}))),
        warcRecord(response("http://x.example/small.qmv", httpResponse({.body = small}))),
    };
    for (const Bytes& archive : {concat(records), gzipEach(records)}) {
        expectRecords(
            readAll(archive, limit),
            {{Outcome::Failed, "response", "http://x.example/large.qmv", "",
              "movie larger than the limit"},
             {Outcome::Skipped, "response", "http://x.example/big.html", "", "not a movie"},
             {Outcome::Failed, "response", "http://x.example/bomb.qmv", "",
              "movie larger than the limit"},
             {Outcome::Movie, "response", "http://x.example/small.qmv", small, ""}},
            "limit");
    }
}

TEST(Archive, PayloadsThatDoNotDecode) {
    const Bytes m = smallMovie("m");
    const Bytes gz = gzipped(m);
    struct Case {
        const char* name;
        Bytes block;
        Outcome outcome;
        const char* reason;
    };
    const Case cases[] = {
        {"GzipCutShort",
         httpResponse({.body = gz.substr(0, gz.size() - 4), .contentEncoding = "gzip"}),
         Outcome::Failed, "compressed body cut short"},
        {"GzipGarbage", httpResponse({.body = "not gzip at all", .contentEncoding = "gzip"}),
         Outcome::Skipped, "damaged gzip body"},
        {"ChunkedWithoutItsEnd",
         httpResponse({.body = m, .chunked = true})
             .substr(0, httpResponse({.body = m, .chunked = true}).size() - 5),
         Outcome::Failed, "chunked body cut short"},
        {"BadChunkSize", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
         Outcome::Skipped, "damaged chunk size"},
        {"UnknownEncoding", httpResponse({.body = m, .contentEncoding = "br"}), Outcome::Skipped,
         "content encoding br not supported"},
        {"HeadWithoutItsEnd", "HTTP/1.1 200 OK\r\nContent-Type: x", Outcome::Skipped,
         "not an HTTP response"},
    };
    for (const Case& c : cases) {
        const Bytes record = warcRecord(response("http://x.example/m.qmv", c.block));
        const Bytes next =
            warcRecord(response("http://x.example/n.qmv", httpResponse({.body = m})));
        const std::vector<ArchiveRecord> got = readAll(record + next);
        ASSERT_EQ(got.size(), 2u) << c.name;
        EXPECT_EQ(got[0].outcome, c.outcome) << c.name;
        EXPECT_EQ(got[0].reason, c.reason) << c.name;
        EXPECT_EQ(got[1].payload, m) << c.name;
    }
}

/// Three movie records, and their members when each is gzipped alone.
struct Three {
    Bytes movies[3] = {smallMovie("one"), smallMovie("two"), smallMovie("three")};
    WarcRecord records[3] = {response("http://x.example/1.qmv", httpResponse({.body = movies[0]})),
                             response("http://x.example/2.qmv", httpResponse({.body = movies[1]})),
                             response("http://x.example/3.qmv", httpResponse({.body = movies[2]}))};
    Bytes record(int i) const { return warcRecord(records[i]); }
    Bytes member(int i) const { return gzipMember(record(i)); }
};

/// The outcomes in order, movies by their first URL digit, failures by offset and reason.
std::string summary(const std::vector<ArchiveRecord>& records) {
    std::string out;
    for (const ArchiveRecord& r : records) {
        if (!out.empty()) out += " ";
        if (r.outcome == Outcome::Movie) {
            out += r.url.substr(r.url.rfind('/') + 1, 1);
        } else {
            out += "[" + std::to_string(r.offset) + ": " + r.reason + "]";
        }
    }
    return out;
}

TEST(Archive, DamageIsNamedAtTheBadRecord) {
    const Three t;
    const Bytes r1 = t.record(0), r2 = t.record(1), r3 = t.record(2);
    const Bytes m1 = t.member(0), m2 = t.member(1), m3 = t.member(2);
    const std::string at2 = std::to_string(r1.size()), atM2 = std::to_string(m1.size());
    WarcRecord notNumber = t.records[1], tooLong = t.records[1], huge = t.records[1];
    notNumber.contentLength = "12x";
    tooLong.contentLength = std::to_string(warcRecord(tooLong).size());
    huge.contentLength = "99999999999999999999";
    Bytes flipped = m2;
    flipped[flipped.size() / 2] ^= 0x10;

    struct Case {
        const char* name;
        Bytes archive;
        std::string expected;
    };
    const Case cases[] = {
        // A plain archive stops at its damage.
        {"PlainCut", r1 + r2 + r3.substr(0, 100),
         "1 2 [" + std::to_string(r1.size() + r2.size()) + ": archive ends inside the record]"},
        {"PlainLengthNotANumber", r1 + warcRecord(notNumber) + r3,
         "1 [" + at2 + ": Content-Length is not a length]"},
        {"PlainLengthTooLarge", r1 + warcRecord(huge) + r3,
         "1 [" + at2 + ": Content-Length is not a length]"},
        {"PlainLengthPastTheEnd", r1 + warcRecord(tooLong),
         "1 [" + at2 + ": archive ends inside the record]"},
        {"PlainGarbageBetween", r1 + "GARBAGE\r\n" + r2 + r3, "1 [" + at2 + ": not a WARC record]"},
        {"NotAnArchive", "<html></html>" + r1, "[0: not a web archive]"},
        {"OtherVersion", "WARC/0.17\r\n\r\n" + r1, "[0: WARC version not supported]"},
        // With a member per record, reading goes on at the next member.
        {"MemberFlipped", m1 + flipped + m3, "1 [" + atM2 + ": *] 3"},
        {"MemberCut", m1 + m2.substr(0, m2.size() / 2) + m3, "1 [" + atM2 + ": *] 3"},
        {"MemberLengthNotANumber", m1 + gzipMember(warcRecord(notNumber)) + m3,
         "1 [" + atM2 + ": Content-Length is not a length] 3"},
        {"MemberLengthPastTheMember", m1 + gzipMember(warcRecord(tooLong)) + m3,
         "1 [" + atM2 + ": gzip member ends inside the record] 3"},
        {"MemberGarbageBetween", m1 + "GARBAGE" + m2 + m3,
         "1 [" + atM2 + ": bytes that are not a gzip member] 2 3"},
        {"LastMemberCut", m1 + m2 + m3.substr(0, m3.size() - 3),
         "1 2 [" + std::to_string(m1.size() + m2.size()) + ": archive ends inside a gzip member]"},
        {"MemberCheckSumWrong",
         m1 + m2.substr(0, m2.size() - 8) + Bytes(4, '\0') + m2.substr(m2.size() - 4) + m3,
         "1 [" + atM2 + ": damaged gzip member: incorrect data check] 3"},
    };
    for (const Case& c : cases) {
        const std::string got = summary(readAll(c.archive));
        if (c.expected.find('*') != std::string::npos) {
            // The reason depends on where zlib notices: only the place is fixed.
            const std::string head = c.expected.substr(0, c.expected.find('*'));
            const std::string tail = c.expected.substr(c.expected.find('*') + 1);
            EXPECT_TRUE(got.starts_with(head) && got.ends_with(tail)) << c.name << ": " << got;
        } else {
            EXPECT_EQ(got, c.expected) << c.name;
        }
    }
}

/// The movies a read gave, in order, and whether a failure came last and only then.
struct Read {
    std::vector<std::string> movies;  // url + payload
    size_t failures = 0;
};
Read movieRead(std::string_view archive) {
    Read read;
    ArchiveReader reader(archive, noLimit);
    ArchiveRecord record;
    while (reader.next(record)) {
        if (record.outcome == Outcome::Movie) read.movies.push_back(record.url + record.payload);
        if (record.outcome == Outcome::Failed) ++read.failures;
    }
    return read;
}

TEST(Archive, CutAndFlippedArchivesLoseOnlyTheirDamage) {
    const Three t;
    std::vector<std::string> all;
    for (int i = 0; i < 3; ++i) all.push_back(t.records[i].url + t.movies[i]);
    const Bytes plain = t.record(0) + t.record(1) + t.record(2);
    const Bytes members[3] = {t.member(0), t.member(1), t.member(2)};
    const Bytes perRecord = members[0] + members[1] + members[2];

    // Cut anywhere: the records wholly before the cut, then at most one failure.
    for (const Bytes* archive : {&plain, &perRecord}) {
        const bool gz = archive == &perRecord;
        size_t ends[3];
        for (size_t i = 0, at = 0; i < 3; ++i) {
            at += gz ? members[i].size() : t.record(int(i)).size();
            ends[i] = at;
        }
        for (size_t cut = 0; cut <= archive->size(); ++cut) {
            const Read read = movieRead(std::string_view(*archive).substr(0, cut));
            size_t whole = 0;
            while (whole < 3 && ends[whole] <= cut) ++whole;
            // A plain record cut in its trailing line ends is still whole.
            ASSERT_GE(read.movies.size(), whole) << cut;
            ASSERT_LE(read.movies.size(), whole + (gz ? 0 : 1)) << cut;
            for (size_t i = 0; i < read.movies.size(); ++i) EXPECT_EQ(read.movies[i], all[i]);
            EXPECT_LE(read.failures, 1u) << cut;
        }
    }

    // A byte flipped in a member: the other members read as written; that one gives its
    // movie or a failure, never other bytes (the member's check sum sees to that).
    for (size_t at = 0; at < perRecord.size(); ++at) {
        Bytes archive = perRecord;
        archive[at] = static_cast<char>(archive[at] ^ 0x5A);
        const size_t hit = at < members[0].size()                       ? 0
                           : at < members[0].size() + members[1].size() ? 1
                                                                        : 2;
        const Read read = movieRead(archive);
        std::vector<std::string> others;
        for (size_t i = 0; i < 3; ++i) {
            if (i != hit) others.push_back(all[i]);
        }
        if (read.movies.size() == 3) {
            EXPECT_EQ(read.movies, all) << at;
        } else {
            EXPECT_EQ(read.movies, others) << at;
            EXPECT_EQ(read.failures, 1u) << at;
        }
    }

    // A plain archive has no check sums: only the records before the flip are promised.
    for (size_t at = 0; at < plain.size(); ++at) {
        Bytes archive = plain;
        archive[at] = static_cast<char>(archive[at] ^ 0x5A);
        const Read read = movieRead(archive);
        const size_t before = at < t.record(0).size()                        ? 0
                              : at < t.record(0).size() + t.record(1).size() ? 1
                                                                             : 2;
        ASSERT_GE(read.movies.size(), before) << at;
        for (size_t i = 0; i < before; ++i) EXPECT_EQ(read.movies[i], all[i]) << at;
        EXPECT_LE(read.failures, 1u) << at;
    }
}

TEST(Archive, FoundByNameAndByContent) {
    for (const char* name : {"crawl.warc", "crawl.warc.gz", "CRAWL.WARC.GZ", "old.arc",
                             "old.ARC.gz", "dir.d/x.Warc"}) {
        EXPECT_TRUE(reelscan::batch::hasArchiveSuffix(name)) << name;
    }
    for (const char* name : {"crawl.warc.bz2", "movie.qmv", "warc", "x.gz", "x.warc.gz.part"}) {
        EXPECT_FALSE(reelscan::batch::hasArchiveSuffix(name)) << name;
    }
    const Bytes warc = warcRecord({.type = "warcinfo", .block = "x"});
    for (const Bytes& start :
         {warc, gzipMember(warc), arcFileHeader(), gzipMember(arcFileHeader())}) {
        EXPECT_TRUE(reelscan::batch::startsLikeArchive(start));
    }
    for (const Bytes& start : {Bytes(), Bytes("WARC"), smallMovie("m"), gzipMember("hello"),
                               gzipMember(warc).substr(0, 10), Bytes("filedesc:/x")}) {
        EXPECT_FALSE(reelscan::batch::startsLikeArchive(start));
    }
}

}  // namespace
