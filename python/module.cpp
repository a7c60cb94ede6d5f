// SPDX-License-Identifier: MIT
// The extension behind `import reelscan`: convert() gives a movie held in memory its record, the
// object reelscan-batch writes as a JSON line, made by the code that writes those lines.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "batch/digest.h"
#include "batch/records.h"
#include "movie/embed.h"
#include "movie/version.h"

#ifdef REELSCAN_PYTHON_PROBE
#include <chrono>
#include <condition_variable>
#include <mutex>
#endif

namespace py = pybind11;

namespace {

#ifdef REELSCAN_PYTHON_PROBE
/// A test build's meeting point inside convert(), where the GIL is released: once armed for n
/// parties, each conversion waits there (for a bounded time) until n have arrived, and counts
/// itself when they all did. Conversions that held the GIL could never meet.
struct Rendezvous {
    std::mutex mutex;
    std::condition_variable arrived;
    int parties = 0;
    int present = 0;
    int met = 0;
    std::chrono::milliseconds patience{0};

    void meet() {
        std::unique_lock lock(mutex);
        if (parties == 0) return;
        ++present;
        arrived.notify_all();
        if (arrived.wait_for(lock, patience, [this] { return present >= parties; })) ++met;
    }
};
Rendezvous rendezvous;
#endif

/// The bytes of the movie, held while it converts without the GIL. A buffer that another thread
/// could change meanwhile (a bytearray, a writable memoryview) is copied first.
class MovieBytes {
public:
    explicit MovieBytes(py::handle data) {
        if (PyObject_GetBuffer(data.ptr(), &view, PyBUF_SIMPLE) != 0) {
            throw py::error_already_set();
        }
        const std::string_view whole(static_cast<const char*>(view.buf),
                                     static_cast<size_t>(view.len));
        if (view.readonly) {
            bytes = whole;
        } else {
            copy.assign(whole);
            bytes = copy;
            PyBuffer_Release(&view);
            held = false;
        }
    }
    MovieBytes(const MovieBytes&) = delete;
    MovieBytes& operator=(const MovieBytes&) = delete;
    ~MovieBytes() {
        if (held) PyBuffer_Release(&view);
    }

    std::string_view bytes;

private:
    Py_buffer view{};
    bool held = true;
    std::string copy;
};

size_t pageLimit(py::handle value) {
    // bool is an int to Python, but never a number of bytes.
    if (!PyLong_Check(value.ptr()) || PyBool_Check(value.ptr())) {
        throw py::type_error("max_page_bytes must be an int, not " +
                             std::string(Py_TYPE(value.ptr())->tp_name));
    }
    const long long limit = PyLong_AsLongLong(value.ptr());
    if (limit == -1 && PyErr_Occurred()) throw py::error_already_set();
    if (limit < 0) {
        throw py::value_error("max_page_bytes must be 0 (no limit) or a number of bytes");
    }
    return static_cast<size_t>(limit);
}

py::dict convert(const py::object& data, bool linksOnly, bool textOnly, const py::str& prefixes,
                 const py::str& suffixes, bool extended, const std::optional<py::str>& baseUrl,
                 const py::object& maxPageBytes, bool withPage) {
    if (linksOnly && textOnly) {
        throw py::value_error("links_only and text_only exclude each other");
    }
    reelscan::ConvertOptions options;
    options.content = linksOnly  ? reelscan::Content::LinksOnly
                      : textOnly ? reelscan::Content::TextOnly
                                 : reelscan::Content::TextAndLinks;
    options.prefixes = prefixes;
    options.suffixes = suffixes;
    options.extended = extended;
    if (baseUrl) options.baseUrl = *baseUrl;
    options.maxPageBytes = pageLimit(maxPageBytes);

    const MovieBytes movie(data);
    std::string line;
    std::string page;
    bool ok = false;
    {
        py::gil_scoped_release released;
#ifdef REELSCAN_PYTHON_PROBE
        rendezvous.meet();
#endif
        reelscan::batch::Outcome outcome;
        outcome.read = true;
        // The bytes a conversion can use, as reelscan-batch reads them from a file.
        const std::string_view used = movie.bytes.substr(
            0, std::min<uint64_t>(movie.bytes.size(), reelscan::movieBytesUsed(movie.bytes)));
        outcome.size = used.size();
        outcome.sha256 = reelscan::batch::sha256Hex(used);
        outcome.conversion = reelscan::convertToHtml(movie.bytes, options);
        ok = outcome.ok = outcome.conversion.ok;
        if (!ok) reelscan::batch::takeFailure(outcome, outcome.conversion);
        line = reelscan::batch::movieRecord(std::nullopt, options, outcome);
        page = std::move(outcome.conversion.page);
    }
    py::dict record = py::module_::import("json").attr("loads")(py::str(line));
    if (withPage) record["page"] = ok ? py::object(py::bytes(page)) : py::object(py::none());
    return record;
}

}  // namespace

PYBIND11_MODULE(_reelscan, m) {
    m.doc() = "The converter of QMV movies, as the reelscan module gives it.";
    // The docstring gives the signature with the types a caller passes.
    py::options options;
    options.disable_function_signatures();
    m.attr("__version__") = reelscan::version();
    m.def(
        "convert", &convert, py::arg("data"), py::kw_only(),
        py::arg("links_only").noconvert() = false, py::arg("text_only").noconvert() = false,
        py::arg("prefixes") = "", py::arg("suffixes") = "", py::arg("extended").noconvert() = false,
        py::arg("base_url") = py::none(), py::arg("max_page_bytes") = 0,
        py::arg("page").noconvert() = false,
        R"(convert(data: bytes, *, links_only: bool = False, text_only: bool = False, prefixes: str = "", suffixes: str = "", extended: bool = False, base_url: str | None = None, max_page_bytes: int = 0, page: bool = False) -> dict

Converts one QMV movie held in memory and returns its record: the object that
`reelscan-batch --format jsonl` writes as a JSON line for a movie, with the
same members under the same schema. A movie in memory has no file, so its
`path` and `mtime` are None; `size` and `sha256` are those of `data`.

data            the movie's bytes (bytes, bytearray, memoryview or another
                contiguous buffer)
links_only      leave out static text and plain edit fields (-l)
text_only       leave out links (-t)
prefixes        extra link prefixes, "pre1|pre2" (-p)
suffixes        extra link suffixes, "suf1|suf2" (-s)
extended        extended reading of later movies (-x)
base_url        the absolute URL the movie came from: each link that is a URI
                reference gains `resolved`, the link made absolute
max_page_bytes  fail the movie when its page would exceed this many bytes
                (0: no limit)
page            also return the HTML page under `page`: bytes, exactly what
                the reelscan tool writes, or None when the movie failed

A damaged or hostile movie is not an exception: its record has `ok` False and
`error` naming why. Exceptions are for calls that are wrong: TypeError for an
argument of the wrong type, ValueError for links_only with text_only or a
negative max_page_bytes. The GIL is released while the movie converts, so
threads convert movies side by side.)");

#ifdef REELSCAN_PYTHON_PROBE
    m.def("_probe_arm", [](int parties, double seconds) {
        const std::lock_guard lock(rendezvous.mutex);
        rendezvous.parties = parties;
        rendezvous.present = 0;
        rendezvous.met = 0;
        rendezvous.patience = std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000));
    });
    m.def("_probe_met", [] {
        const std::lock_guard lock(rendezvous.mutex);
        return rendezvous.met;
    });
#endif
}
