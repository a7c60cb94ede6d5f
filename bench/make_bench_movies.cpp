// SPDX-License-Identifier: MIT
// Writes the benchmark movies into a cache folder and a manifest listing them with the target
// each must meet. Movies already in the folder are reused: they are deterministic for a given
// size and generator revision, and writing them takes far longer than converting them.
//
//   make_bench_movies [--size MIB] DIR
//
// Realistic kinds (each plain and compressed, bodies of at least MIB MiB):
//   text-v6, text-v5  many text tags in several fonts (UTF-8 and raw character encodings)
//   links             frame and init actions: constant pools, pushes, URLs, functions
//   fields            edit fields: plain, HTML, password, with and without optional groups
//   controls          buttons, condition buttons and placements with clip actions
//   typical           mostly drawing and media tags the converter skips, a little text and a
//                     few links
// Crafted worst cases:
//   nesting           sprites nested as deep as the size allows, each closed by its own end
//   shared-outline    a font whose 65535 glyphs all point at one outline as long as the size
//   claim-4g          20-byte files whose header announces 4 GiB, plain and compressed
//   tiny              the smallest ordinary movie: with `typical` the reference line for the
//                     crafted cases (time of an ordinary plain movie of the same size)
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/movie_builder.h"

using namespace reelscan::test;

namespace {

// Bump when the content of any movie changes, so stale cached movies are not reused.
constexpr int generatorRevision = 1;

constexpr uint16_t TagShowFrame = 1;

/// Deterministic pseudo-random numbers, so every machine benchmarks the same movies.
class Random {
public:
    explicit Random(uint64_t seed) : state(seed) {}
    uint64_t next() {
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    /// Uniform in [low, high].
    uint32_t between(uint32_t low, uint32_t high) {
        return low + static_cast<uint32_t>(next() % (uint64_t{high} - low + 1));
    }
    bool chance(uint32_t percent) { return next() % 100 < percent; }
    template <typename T>
    const T& pick(const std::vector<T>& items) {
        return items[next() % items.size()];
    }
    Bytes bytes(size_t n) {
        Bytes out(n, '\0');
        for (size_t i = 0; i < n; i += 8) {
            uint64_t v = next();
            std::memcpy(out.data() + i, &v, std::min<size_t>(8, n - i));
        }
        return out;
    }

private:
    uint64_t state;
};

// ---- text --------------------------------------------------------------------------------

struct Font {
    uint16_t id;
    std::vector<uint16_t> codes;
    bool asciiWords;  // codes 32..126 at glyphs 0..94: draw readable words
};

std::vector<uint16_t> codeRange(uint16_t first, uint16_t last) {
    std::vector<uint16_t> codes;
    for (uint32_t c = first; c <= last; ++c) codes.push_back(static_cast<uint16_t>(c));
    return codes;
}

std::vector<uint16_t> join(std::vector<uint16_t> a, const std::vector<uint16_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const std::vector<std::string> words = {
    "the",      "movie",    "shows",   "text", "and",   "links",     "welcome", "to",    "our",
    "home",     "page",     "click",   "here", "for",   "more",      "news",    "about", "products",
    "&",        "services", "contact", "us",   "<new>", "\"best\"",  "price",   "of",    "the",
    "year",     "download", "now",     "free", "trial", "copyright", "2026",    "all",   "rights",
    "reserved", "menu",     "back",    "next", "play",  "stop",
};

/// Glyph indices of one line in `font`.
std::vector<uint32_t> lineGlyphs(Random& rng, const Font& font, size_t length) {
    std::vector<uint32_t> glyphs;
    while (glyphs.size() < length) {
        if (font.asciiWords) {
            for (unsigned char c : rng.pick(words)) glyphs.push_back(c - 32u);
            glyphs.push_back(0);  // space
        } else {
            const size_t word = rng.between(2, 8);
            for (size_t i = 0; i < word; ++i) {
                glyphs.push_back(rng.between(1, static_cast<uint32_t>(font.codes.size() - 1)));
            }
            glyphs.push_back(0);  // every font below draws a space at glyph 0
        }
    }
    glyphs.resize(length);
    return glyphs;
}

/// One static text tag of a few lines, changing font now and then.
Bytes textBlock(Random& rng, const std::vector<Font>& fonts, uint16_t characterId) {
    const bool withAlpha = rng.chance(50);
    const int glyphBits = rng.chance(20) ? 9 : 8;
    const int advanceBits = rng.pick(std::vector<int>{8, 10, 11});
    Bytes records;
    const Font* font = &rng.pick(fonts);
    const uint32_t lines = rng.between(1, 6);
    for (uint32_t line = 0; line < lines; ++line) {
        TextStyle style;
        if (line == 0 || rng.chance(30)) {
            font = &rng.pick(fonts);
            style.fontId = font->id;
        }
        if (rng.chance(40)) style.color = static_cast<uint32_t>(rng.next());
        if (rng.chance(30)) style.x = static_cast<uint16_t>(rng.between(0, 400));
        style.y = static_cast<uint16_t>(100 + 240 * line);
        records += styleRecord(style, withAlpha);
        const std::vector<uint32_t> glyphs = lineGlyphs(rng, *font, rng.between(10, 160));
        for (size_t start = 0; start < glyphs.size(); start += 127) {
            const size_t end = std::min(glyphs.size(), start + 127);
            records +=
                glyphRecord({glyphs.begin() + start, glyphs.begin() + end}, glyphBits, advanceBits);
        }
    }
    return textTag(characterId, records, glyphBits, advanceBits, withAlpha);
}

std::vector<Font> textFonts(int version) {
    const std::vector<uint16_t> ascii = codeRange(32, 126);
    if (version >= 6) {
        return {
            {1, ascii, true},
            {2, join(ascii, codeRange(0xC0, 0xFF)), true},          // 2-byte UTF-8
            {3, join({0x20}, codeRange(0x410, 0x44F)), false},      // Cyrillic
            {4, join({0x3000}, codeRange(0x4E00, 0x4EC7)), false},  // 3-byte UTF-8
            {5, ascii, true},                                       // first form
            {6, join(ascii, {13, 0x2014, 0x20AC}), false},          // escapes
        };
    }
    return {
        {1, ascii, true},
        {2, join(ascii, codeRange(0xA0, 0xFF)), true},
        {3, join({0x20}, codeRange(0x8140, 0x81FF)), false},  // two raw bytes per character
        {5, ascii, true},
    };
}

Bytes fontDefinitions(const std::vector<Font>& fonts, int version) {
    Bytes out;
    for (const Font& f : fonts) {
        if (f.id == 5) {
            out += font(f.id, f.codes.size());
            const bool wide = version >= 6;
            out += fontInfo(f.id, f.codes, wide, /*second=*/version >= 6, "Serif");
        } else {
            bool wide = false;
            for (uint16_t c : f.codes) wide = wide || c > 0xFF;
            out += font2(f.id, f.codes, /*wideOffsets=*/f.id == 4, wide || f.id == 2, "Sans");
        }
    }
    return out;
}

// ---- actions -----------------------------------------------------------------------------

// Half of the candidate strings pass the link filter, under either suffix rule.
const std::vector<std::string> acceptedLinks = {
    "http://www.example.com/index.html", "https://shop.example.org/cart/checkout.php",
    "http://news.example.net",           "HTTP://EXAMPLE.COM/PAGE.HTM",
    "http://cdn.example.com/a/b/c.jpg",  "http://example.com/forum&chat/view.asp",
    "http://example.com/movie2.qmv",     "https://example.com/<search>/results.jsp",
};
const std::vector<std::string> rejectedStrings = {
    "_root",
    "counter",
    "onRelease",
    "gotoAndPlay",
    "mailto:info@example.com",
    "javascript:void(0)",
    "score",
    "ftp://files.example.com/pub/x.zip",
    "level1",
    "_parent",
};

Bytes candidate(Random& rng) {
    return cstr(rng.chance(50) ? rng.pick(acceptedLinks) : rng.pick(rejectedStrings));
}
std::string candidateString(Random& rng) {
    return rng.chance(50) ? rng.pick(acceptedLinks) : rng.pick(rejectedStrings);
}

/// A push of mixed typed values, strings among them.
Bytes mixedPush(Random& rng) {
    Bytes body;
    const uint32_t values = rng.between(1, 6);
    for (uint32_t i = 0; i < values; ++i) {
        switch (rng.between(0, 6)) {
            case 0:
            case 1:
                body += u8(0) + candidate(rng);
                break;
            case 2:
                body += u8(7) + u32(rng.next());
                break;  // integer
            case 3:
                body += u8(6) + u32(rng.next()) + u32(rng.next());
                break;  // double
            case 4:
                body += u8(4) + u8(rng.between(0, 3));
                break;  // register
            case 5:
                body += u8(5) + u8(1);
                break;  // boolean
            default:
                body += u8(2);
                break;  // null
        }
    }
    return action(0x96, body);
}

/// The actions of one frame, event or condition: a stream ending with its zero byte.
Bytes actionCode(Random& rng, uint32_t actions) {
    Bytes out;
    for (uint32_t i = 0; i < actions; ++i) {
        switch (rng.between(0, 9)) {
            case 0: {
                std::vector<std::string> pool;
                for (uint32_t n = rng.between(3, 12); n > 0; --n)
                    pool.push_back(candidateString(rng));
                out += constantsAction(pool);
                break;
            }
            case 1:
            case 2:
                out += mixedPush(rng);
                break;
            case 3:
                out += urlAction(candidateString(rng), rng.chance(50) ? "_blank" : "");
                break;
            case 4:
                out += functionAction("handler", {"a", "b"}, 0);
                break;
            case 5:
                out += action(0x8C, cstr("frame" + std::to_string(rng.between(1, 99))));
                break;
            case 6:
                out += action(0x81, u16(rng.between(0, 500)));
                break;  // go to frame
            case 7:
                out += action(0x9D, u16(rng.between(0, 30)));
                break;  // branch
            default:
                out += action(rng.pick(std::vector<uint8_t>{0x06, 0x07, 0x17, 0x1C, 0x1D, 0x52}));
        }
    }
    return out + u8(0);
}

// ---- controls ----------------------------------------------------------------------------

MatrixSpec randomMatrix(Random& rng) {
    MatrixSpec m;
    if (rng.chance(30))
        m.scale = {{static_cast<int32_t>(rng.between(30000, 90000)),
                    static_cast<int32_t>(rng.between(30000, 90000))}};
    if (rng.chance(10)) m.rotate = {{static_cast<int32_t>(rng.between(0, 60000)) - 30000, 1000}};
    m.translateX = static_cast<int32_t>(rng.between(0, 11000));
    m.translateY = static_cast<int32_t>(rng.between(0, 8000));
    return m;
}

Bytes control(Random& rng, uint16_t id, int version) {
    const int records = static_cast<int>(rng.between(1, 4));
    switch (rng.between(0, 2)) {
        case 0:
            return buttonTag(actionCode(rng, rng.between(1, 8)), records);
        case 1: {
            Bytes conditions;
            for (uint32_t n = rng.between(1, 3); n > 0; --n) {
                conditions += condition(actionCode(rng, rng.between(1, 6)), n == 1,
                                        static_cast<uint16_t>(1u << rng.between(0, 8)));
            }
            return button2Tag(conditions, records);
        }
        default: {
            Placement p;
            p.character = id;
            p.matrix = randomMatrix(rng);
            p.colorTransform = rng.chance(50);
            if (rng.chance(50)) p.name = "clip" + std::to_string(id);
            std::vector<ClipAction> clips;
            for (uint32_t n = rng.between(1, 4); n > 0; --n) {
                ClipAction c;
                c.events = 1u << rng.between(0, 15);
                if (version >= 6 && rng.chance(25)) {
                    c.events = 0x20000;
                    c.keyCode = static_cast<uint8_t>(rng.between(32, 126));
                }
                c.actions = actionCode(rng, rng.between(1, 6));
                clips.push_back(c);
            }
            p.clipActions = clips;
            return place2Tag(p, static_cast<uint8_t>(version));
        }
    }
}

// ---- edit fields -------------------------------------------------------------------------

Bytes field(Random& rng, uint16_t id) {
    EditField f;
    f.variable = "var" + std::to_string(id % 1000);
    f.font = rng.chance(70);
    f.color = rng.chance(50);
    f.maxLength = rng.chance(30);
    f.layout = rng.chance(50);
    const uint32_t kind = rng.between(0, 9);
    if (kind < 8) {
        std::string text;
        const uint32_t length = rng.between(10, 400);
        while (text.size() < length) text += rng.pick(words) + (rng.chance(10) ? "\r" : " ");
        f.html = kind >= 5;
        if (f.html) text = "<p align=\"left\"><font face=\"Sans\">" + text + "</font></p>";
        f.text = text;
    }
    f.password = kind == 8 && rng.chance(50);
    return editText(f, id);
}

// ---- drawing and media -------------------------------------------------------------------

/// A tag body that compresses about as well as vector drawing data: small deltas, repeats.
Bytes drawingData(Random& rng, size_t n) {
    Bytes out;
    out.reserve(n);
    while (out.size() < n) {
        const uint64_t v = rng.next();
        out.push_back(static_cast<char>(v & 0x0F));
        out.push_back(static_cast<char>(0xC0 | (v >> 8 & 0x07)));
        if (v >> 16 & 1) out.append(out, out.size() - std::min<size_t>(out.size(), 16), 8);
    }
    out.resize(n);
    return out;
}

// ---- kinds -------------------------------------------------------------------------------

/// Appends tags from `next` until the tags reach `size` bytes.
Bytes fill(size_t size, const std::function<Bytes(uint32_t)>& next) {
    Bytes tags;
    tags.reserve(size + (1 << 20));
    for (uint32_t i = 0; tags.size() < size; ++i) tags += next(i);
    return tags;
}

Bytes textHeavy(size_t size, int version) {
    Random rng(version);
    const std::vector<Font> fonts = textFonts(version);
    const Bytes head = fontDefinitions(fonts, version);
    // A few hundred distinct tags, cycled: generating every tag anew adds nothing but time.
    std::vector<Bytes> blocks;
    for (uint16_t i = 0; i < 512; ++i) blocks.push_back(textBlock(rng, fonts, 2000 + i));
    return head + fill(size, [&](uint32_t i) {
               Bytes t = blocks[i % blocks.size()];
               if (i % 8 == 7) t += tag(TagShowFrame, "");
               return t;
           });
}

Bytes linkHeavy(size_t size) {
    Random rng(11);
    std::vector<Bytes> tags;
    for (uint16_t i = 0; i < 1024; ++i) {
        const Bytes code = actionCode(rng, rng.between(4, 24));
        if (i % 4 == 3) {
            tags.push_back(tag(59, u16(i) + code));  // init actions
        } else if (i % 16 == 5) {
            tags.push_back(sprite(i, tag(12, code) + tag(TagShowFrame, "")));
        } else {
            tags.push_back(tag(12, code) + tag(TagShowFrame, ""));
        }
    }
    return fill(size, [&](uint32_t i) { return tags[i % tags.size()]; });
}

Bytes fieldHeavy(size_t size) {
    Random rng(37);
    std::vector<Bytes> tags;
    for (uint16_t i = 0; i < 1024; ++i) tags.push_back(field(rng, static_cast<uint16_t>(100 + i)));
    return fill(size, [&](uint32_t i) { return tags[i % tags.size()]; });
}

Bytes controlsHeavy(size_t size) {
    Random rng(7);
    std::vector<Bytes> tags;
    for (uint16_t i = 0; i < 1024; ++i) tags.push_back(control(rng, static_cast<uint16_t>(i), 6));
    return fill(size, [&](uint32_t i) {
        return tags[i % tags.size()] + (i % 4 == 3 ? tag(TagShowFrame, "") : Bytes());
    });
}

Bytes typical(size_t size) {
    Random rng(2);
    const std::vector<Font> fonts = textFonts(6);
    const Bytes head = fontDefinitions(fonts, 6);
    uint32_t lastText = 0;
    return head + fill(size, [&](uint32_t i) -> Bytes {
               const uint16_t id = static_cast<uint16_t>(i);
               // About one text tag and one action tag per 256 KiB.
               if (i - lastText >= 24) {
                   lastText = i;
                   return textBlock(rng, fonts, id) + tag(12, actionCode(rng, rng.between(2, 6)));
               }
               switch (rng.between(0, 9)) {
                   case 0:
                   case 1:
                   case 2:  // shapes
                       return tag(rng.pick(std::vector<uint16_t>{2, 22, 32}),
                                  u16(id) + drawingData(rng, rng.between(200, 20000)));
                   case 3:
                   case 4:  // bitmaps: already compressed image data
                       return tag(rng.pick(std::vector<uint16_t>{20, 21, 35}),
                                  u16(id) + rng.bytes(rng.between(5000, 60000)));
                   case 5:  // sound
                       return tag(14, u16(id) + rng.bytes(rng.between(10000, 40000)));
                   case 6:
                   case 7:  // streamed sound
                       return tag(19, rng.bytes(rng.between(500, 4000))) + tag(TagShowFrame, "");
                   default:  // placements without clip actions, removals, frames
                       return place2Tag({.character = id, .matrix = randomMatrix(rng)}, 6) +
                              tag(28, u16(rng.between(1, 50))) + tag(TagShowFrame, "");
               }
           });
}

// ---- crafted -----------------------------------------------------------------------------

/// Sprites nested inside one another until the headers reach `size`, each closed by its end.
Bytes deepNesting(size_t size) {
    const size_t depth = size / 12;  // 6-byte header, id and frame count, 2-byte end tag
    std::vector<uint64_t> lengths(depth);
    uint64_t content = 0;
    for (size_t level = depth; level-- > 0;) {
        lengths[level] = 4 + content + 2;
        content = 6 + lengths[level];
    }
    Bytes out;
    out.reserve(content + 2 * depth);
    for (size_t level = 0; level < depth; ++level) {
        out += recordHeader(39, lengths[level], true) + u16(1) + u16(1);
    }
    out.append(2 * depth, '\0');
    return out;
}

/// A second-form font of 65535 glyphs whose offsets all point at one outline of about `size`
/// bytes, which ends exactly at the code table, followed by text in that font.
Bytes sharedOutline(size_t size) {
    constexpr uint32_t glyphs = 65535;
    // Eight general straight edges of 23 bits fill 23 whole bytes: repeat that block.
    BitWriter edges;
    for (int i = 0; i < 8; ++i) {
        const int32_t dx = (i & 1) ? 100 : -100, dy = (i & 2) ? 37 : -37;
        edges.bits(1, 1).bits(1, 1).bits(8 - 2, 4).bits(1, 1).signedBits(dx, 8).signedBits(dy, 8);
    }
    const Bytes block = edges.bytes();
    Bytes outline = u8(0);  // fill and line index widths 0
    outline.reserve(size + 64);
    while (outline.size() < size) outline += block;
    outline += u8(0);  // end of shape
    const uint32_t tableSize = (glyphs + 1) * 4;
    Bytes offsets;
    for (uint32_t i = 0; i < glyphs; ++i) offsets += u32(tableSize);
    offsets += u32(tableSize + outline.size());
    Bytes codes;
    for (uint32_t i = 0; i < glyphs; ++i) codes += u16(32 + i % 95);
    const Bytes body =
        u16(1) + u8(0x08 | 0x04) + u8(0) + u8(0) + u16(glyphs) + offsets + outline + codes;
    return tag(48, body) +
           textTag(1,
                   styleRecord({.fontId = 1, .color = {}, .x = {}, .y = 100}, false) +
                       glyphRecord({40, 69, 76, 76, 79}, 16, 8),
                   16, 8);
}

// ---- files -------------------------------------------------------------------------------

bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool writeFile(const std::string& path, const Bytes& data) {
    const std::string temporary = path + ".partial";
    std::FILE* out = std::fopen(temporary.c_str(), "wb");
    if (!out) return false;
    bool ok = std::fwrite(data.data(), 1, data.size(), out) == data.size();
    ok = std::fclose(out) == 0 && ok;
    // Renamed only when whole, so an interrupted run never leaves a movie that looks reusable.
    return ok && std::rename(temporary.c_str(), path.c_str()) == 0;
}

struct Entry {
    std::string name;
    std::string target;  // what the table checks, see bench_table
    std::function<Bytes()> make;
};

}  // namespace

int main(int argc, char** argv) {
    size_t mib = 64;
    std::string dir;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--size" && i + 1 < argc) {
            mib = std::strtoul(argv[++i], nullptr, 10);
        } else if (dir.empty() && arg[0] != '-') {
            dir = arg;
        } else {
            dir.clear();
            break;
        }
    }
    if (dir.empty() || mib == 0 || mib > 1024) {
        std::fprintf(stderr, "usage: make_bench_movies [--size MIB] DIR\n");
        return 2;
    }
    const size_t size = mib << 20;

    std::vector<Entry> entries;
    auto realistic = [&](const std::string& kind, const std::string& plainTarget,
                         const std::string& compressedTarget, int version,
                         std::function<Bytes()> tags) {
        // One generation serves both forms.
        auto cached = std::make_shared<Bytes>();
        auto body = [cached, tags] {
            if (cached->empty()) *cached = tags();
            return *cached;
        };
        const auto v = static_cast<uint8_t>(version);
        entries.push_back({kind, plainTarget, [body, v] { return movie(body(), {v, false}); }});
        entries.push_back({kind + ".z", compressedTarget, [body, v] {
                               return movie(body(), {v, true});
                           }});
    };
    realistic("typical", "ratio<=1.1", "ratio<=1.1", 6, [=] { return typical(size); });
    realistic("text-v6", "mibs>=500", "ratio<=1.5", 6, [=] { return textHeavy(size, 6); });
    realistic("text-v5", "mibs>=500", "ratio<=1.5", 5, [=] { return textHeavy(size, 5); });
    realistic("links", "mibs>=1024", "ratio<=1.5", 6, [=] { return linkHeavy(size); });
    realistic("fields", "mibs>=1024", "-", 6, [=] { return fieldHeavy(size); });
    realistic("controls", "mibs>=1024", "-", 6, [=] { return controlsHeavy(size); });
    entries.push_back({"tiny", "-", [] { return movie(""); }});
    entries.push_back({"nesting", "ref<=2", [=] { return movie(deepNesting(size)); }});
    entries.push_back({"shared-outline", "ref<=2", [=] { return movie(sharedOutline(size)); }});
    entries.push_back({"claim-4g", "ref<=2,rss<64",
                       [] { return header("VMQ", 6, 0xFFFFFFFFu) + Bytes(12, '\0'); }});
    entries.push_back({"claim-4g.z", "ref<=2,rss<64", [] {
                           // A stream holding what an empty movie needs (a 1-byte frame, rate,
                           // count and the end tag), padded with trailing bytes to 20 in all.
                           Bytes stream = deflate(Bytes(7, '\0'));
                           if (stream.size() > 12) std::abort();
                           stream.resize(12, '\0');
                           return header("KMQ", 6, 0xFFFFFFFFu) + stream;
                       }});

    const std::string stem =
        dir + "/r" + std::to_string(generatorRevision) + "-" + std::to_string(mib) + "M-";
    std::string manifest;
    for (const Entry& e : entries) {
        const std::string path = stem + e.name + ".qmv";
        if (!exists(path)) {
            std::fprintf(stderr, "writing %s\n", path.c_str());
            if (!writeFile(path, e.make())) {
                std::fprintf(stderr, "make_bench_movies: cannot write %s\n", path.c_str());
                return 1;
            }
        }
        manifest += e.name + "\t" + path + "\t" + e.target + "\n";
    }
    const std::string manifestPath = stem + "manifest.tsv";
    if (!writeFile(manifestPath, manifest)) {
        std::fprintf(stderr, "make_bench_movies: cannot write %s\n", manifestPath.c_str());
        return 1;
    }
    std::printf("%s\n", manifestPath.c_str());
    return 0;
}
