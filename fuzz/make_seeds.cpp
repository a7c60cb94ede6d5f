// SPDX-License-Identifier: MIT
// Writes the fuzz target's seed corpus: `make_seeds DIRECTORY`. Small movies built with the test
// builder, covering every tag the converter reads, both compressions and several versions; each
// file is the target's switch byte followed by the movie.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "movie/movie_converter.h"
#include "tests/support/movie_builder.h"

using namespace reelscan;
using namespace reelscan::test;
namespace fs = std::filesystem;

namespace {

// The tags carry no movie header: main wraps the same bytes once plain and once compressed.
struct Seed {
    std::string name;
    Bytes tags;
};

/// A placement with every optional field and clip actions, one record per stream; from
/// version 6 the first record waits for a key.
Bytes clipPlacement(uint8_t version, const std::vector<Bytes>& streams) {
    // The list is empty only for the first stream, so that one alone can get the key event. With
    // two streams, version 6 gives events 0x20000 then 0x01, while version 5 gives 0x01 twice.
    std::vector<ClipAction> clips;
    for (const auto& stream : streams) {
        const bool key = clips.empty() && version >= 6;
        clips.push_back({.events = key ? 0x20000u : 0x01u, .actions = stream, .keyCode = 0x20});
    }
    return place2Tag({.character = 3,
                      .matrix = MatrixSpec{.scale = {{65536, 65536}}, .rotate = {{3, -3}}},
                      .colorTransform = true,
                      .ratio = 0,
                      .name = "clip",
                      .clipDepth = 2,
                      .clipActions = clips},
                     version);
}

/// TagFont2 of one glyph whose outline has a change record with new styles and edges.
Bytes drawnFont2(uint16_t id, uint16_t code) {
    BitWriter w;
    // Both widths are 1, so each later choice of a fill or line style takes a single bit.
    w.bits(1, 4).bits(1, 4);  // fill and line index widths
    // The 4 in five bits is the width of the two coordinates after it, which must agree: 3 and -3
    // are written in 4 bits each.
    w.bits(0, 1).bits(0x01, 5).bits(4, 5).signedBits(3, 4).signedBits(-3, 4);          // move to
    // An edge stores its width less 2: the 2 here announces 4-bit deltas, enough for 5 and -5. The
    // next two edges store 0 for 2 bits and 1 for 3 bits. Change a stored width and its signedBits
    // widths together, or every later bit is misread.
    w.bits(1, 1).bits(1, 1).bits(2, 4).bits(1, 1).signedBits(5, 4).signedBits(-5, 4);  // line
    w.bits(1, 1).bits(1, 1).bits(0, 4).bits(0, 1).bits(1, 1).signedBits(1, 2);         // vertical
    w.bits(1, 1).bits(0, 1).bits(1, 4);                                                // curve
    // Writes the curve's four deltas -2, -1, 0 and 1, which all fit in 3 signed bits.
    for (int i = 0; i < 4; ++i) w.signedBits(i - 2, 3);
    w.bits(0, 1).bits(0x10, 5);                                          // new styles
    // Each count must match the entries after it: two fills, one gradient stop, one line style.
    w.raw(u8(2) + u8(0x00) + u8(1) + u8(2) + u8(3) +                     // solid fill
          u8(0x10) + matrix() + u8(1) + u8(0) + u8(9) + u8(9) + u8(9) +  // gradient fill
          u8(1) + u16(20) + u8(4) + u8(5) + u8(6));                      // one line style
    // New styles bring new index widths, so the pair is written again before the shape goes on.
    w.bits(1, 4).bits(1, 4);
    w.bits(0, 1).bits(0, 5);  // end of shape
    const Bytes outline = w.bytes();
    // Both offsets count from the start of the offset table, which is two 16-bit values, 4 bytes.
    // The only glyph therefore starts at 4 and the code table at 4 plus the outline's size: an
    // outline of 40 bytes would give 44.
    const Bytes body = u16(id) + u8(0x04) + u8(0) + u8(1) + "f" + u16(1) + u16(4) +
                       u16(static_cast<uint32_t>(4 + outline.size())) + outline + u16(code);
    return tag(TagFont2, body);
}

// The version changes only the placements; the other tags are the same bytes for each version.
std::vector<Seed> seeds(uint8_t version) {
    // The hand-built 0x96 action puts values of different sizes ahead of its link string, so a
    // reader must step over each by its own width to reach the link.
    const Bytes links = actionsTag({
        urlAction("http://example.test/a.html", "_blank"),
        constantsAction({"mailto:someone@example.test", "page.htm", "plain"}),
        pushStrings({"https://example.test/b.php", "x.jpg"}),
        action(0x96, u8(7) + u32(5) + u8(5) + u8(1) + u8(6) + u32(0) + u32(0) + u8(10) +
                         pushString("ftp://example.test/c.txt")),
        functionAction("go", {"where"}, 3),
        action(0x07),
        action(0x81, u16(3)),
    });
    // The string holds characters that HTML must escape, and ends in a carriage return.
    const Bytes text = fontAndText(1, "Hello, <world> & \"friends\"\r");
    // Font 2 gets its character codes three times over, the last list holding 0x263A, which does
    // not fit in a byte. Font 3 has two glyphs and gets codes only from the info tag after it.
    const Bytes info = font2(2, {'a', 'b'}, false, false) + fontInfo(2, {'x', 'y'}, false, false) +
                       fontInfo(2, {0x263A, 0xE9}, true, true) + font(3, 2) +
                       fontInfo(3, {'p', 'q'}, false, false);
    // The second style record sets only y, moving from 100 to 200, so the reversed glyphs land on
    // a line of their own in the same font. Indices 0 to 2 fit the 2 bits given for them.
    const Bytes twoLines =
        font2(4, {'u', 'v', 0x1A2}, true, true) +
        textTag(4,
                styleRecord({.fontId = 4, .color = 0xFF112233, .x = 10, .y = 100}, true) +
                    glyphRecord({0, 1, 2}, 2, 4) +
                    styleRecord({.fontId = {}, .color = {}, .x = {}, .y = 200}, true) +
                    glyphRecord({2, 1, 0}, 2, 4),
                2, 4, true);
    // Besides plain and HTML text there is a password field, a field with the optional parts
    // switched on, and one with no initial text.
    const Bytes fields = editText({.text = "plain <text>"}) +
                         editText({.text = "<b>bold</b>", .html = true}) +
                         editText({.text = "secret", .password = true}) +
                         editText({.text = "all",
                                   .html = true,
                                   .password = false,
                                   .font = true,
                                   .color = true,
                                   .maxLength = true,
                                   .layout = true}) +
                         editText({.text = {}, .html = true});
    const Bytes buttons =
        buttonTag(actionStream({urlAction("http://example.test/button.html")}), 2) +
        button2Tag(condition(actionStream({urlAction("http://example.test/press.html")}), false) +
                       condition(actionStream({pushStrings({"release.htm"})}), true),
                   2) +
        button2Tag("");
    const Bytes inits = initActionsTag(7, {pushStrings({"http://example.test/init.html"})});
    // Three sprites deep, with init actions after the inner ones, so reading has to resume in the
    // outer sprite once a nested one ends.
    const Bytes nested = sprite(1, links + sprite(2, fields + sprite(3, text)) + inits);
    const Bytes placed =
        clipPlacement(version, {actionStream({urlAction("http://example.test/clip.htm")}),
                                actionStream({pushStrings({"clip.qmv"})})}) +
        place2Tag({.matrix = MatrixSpec{.rotate = {{5, -5}}}}, version);
    // The closing sprite header declares a length of 0 though four bytes follow, so they fall
    // outside its record. Keep this piece last when joining it with others, as "everything" does,
    // or the stray bytes would shift the tags behind it.
    const Bytes unknown = tag(2, "abc") + tag(9, "q", true) + tag(1023, Bytes(70, 'z')) +
                          recordHeader(TagSprite, 0) + u16(1) + u16(1);

    // The font-info text asks for glyph 7 of a font that has two, the largest index its 3 bits can
    // hold. main looks for the name "later-forms", so renaming that seed would take away its
    // extended reading.
    return {
        {"links", links},
        {"text", text},
        {"font-info",
         info + textTag(3,
                        styleRecord({.fontId = 3, .color = {}, .x = {}, .y = 50}, false) +
                            glyphRecord({1, 0, 7}, 3, 3),
                        3, 3)},
        {"two-lines", twoLines},
        {"drawn-font",
         drawnFont2(5, 'Q') +
             textTag(6, styleRecord({.fontId = 5, .color = {}, .x = {}, .y = 300}, false) +
                            glyphRecord({0}, 1, 1))},
        {"fields", fields},
        {"buttons", buttons},
        {"init-actions", inits},
        {"placements", placed},
        {"sprites", nested},
        {"unknown-tags", unknown},
        {"everything", text + info + fields + buttons + placed + links + nested + unknown},
        // Read only with extended reading: a third-form font and text in it, compiled-script
        // blocks with a string table, a field with a font class.
        {"later-forms",
         font3(8, {'x', 'y'}, 40) +
             textTag(9, styleRecord({.fontId = 8, .color = {}, .x = {}, .y = 100}, false) +
                            glyphRecord({0, 1}, 1, 1)) +
             scriptTag(scriptBlock(
                 {.integers = {7, 300}, .strings = {"http://www.example.test", "status"}})) +
             namedScriptTag("frame1",
                            scriptBlock({.strings = {"https://a.example.org/page.html"}})) +
             editText({.text = "classy", .fontClass = "body"})},
    };
}

// False means the file could not be opened, was written short or failed to close; a partly written
// file stays on disk.
bool writeFile(const fs::path& path, const Bytes& data) {
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) return false;
    bool ok = std::fwrite(data.data(), 1, data.size(), out) == data.size();
    // fclose stands left of the && so that it runs even after a short write.
    return std::fclose(out) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_seeds DIRECTORY\n");
        return 2;
    }
    const fs::path dir = argv[1];
    std::error_code error;
    fs::create_directories(dir, error);
    // A directory that already exists is no error, so a second run overwrites the seeds of the
    // first.
    if (error) {
        std::fprintf(stderr, "make_seeds: cannot create %s\n", argv[1]);
        return 1;
    }
    // Switch bytes: neither switch with no lists; links only with both lists; text only with
    // the list of empty entries.
    const uint8_t switchBytes[] = {0x00, 0x01 | 1 << 2 | 3 << 5, 0x02 | 3 << 2 | 2 << 5};
    int count = 0;
    // Version 5 lies below the limit for key events in clip actions, 6 is the first to have them.
    for (const uint8_t version : {5, 6, 8}) {
        for (const auto& seed : seeds(version)) {
            for (const bool compressed : {false, true}) {
                // The running count spreads the switches. 13 seeds in two packings make 26 files a
                // version, and 26 is no multiple of 3, so a seed's switch shifts with the version:
                // links-plain is file 0, 26 and 52 and gets entries 0, 2 and 1. With a number of
                // seeds divisible by 3, each would keep the same switch in all versions.
                const uint8_t switches = seed.name == "later-forms" ? 0x03 : switchBytes[count % 3];
                // The target takes the low two bits as the mode, the next three as the prefix list
                // and the top three as the suffix list: 0x65 means links only with lists 1 and 3.
                // 0x03 means extended reading with both lists empty.
                const Bytes data =
                    u8(switches) + movie(seed.tags, {.version = version, .compressed = compressed});
                // Version and packing are part of the name, as in links-v5-plain; without them
                // later files would overwrite earlier ones.
                const std::string name = seed.name + "-v" + std::to_string(version) +
                                         (compressed ? "-packed" : "-plain");
                if (!writeFile(dir / name, data)) {
                    std::fprintf(stderr, "make_seeds: cannot write %s\n", name.c_str());
                    return 1;
                }
                ++count;
            }
        }
    }
    std::printf("wrote %d seeds to %s\n", count, argv[1]);
    return 0;
}
