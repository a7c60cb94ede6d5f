# SPDX-License-Identifier: MIT
"""reelscan.convert: the records of reelscan-batch and the pages of reelscan, for movies in
memory; exceptions for misuse only."""

import array
import ast
import json
import subprocess

import pytest
import reelscan

from conftest import SOURCE_DIR, TOOL, batch_lines, record_faults

# convert()'s options, the same as reelscan-batch's switches, and as reelscan's (None: the tool
# has no such switch).
CASES = [
    ({}, [], []),
    (
        {"links_only": True, "prefixes": "mailto", "suffixes": "pdf"},
        ["--links-only", "--prefixes", "mailto", "--suffixes", "pdf"],
        ["-l", "-p", "mailto", "-s", "pdf"],
    ),
    ({"text_only": True, "prefixes": "|"}, ["--text-only", "--prefixes", "|"], ["-t", "-p", "|"]),
    ({"extended": True}, ["--extended"], ["-x"]),
    ({"max_page_bytes": 300}, ["--max-page-bytes", "300"], None),
]


def without_file(line):
    """A batch line as a movie held in memory has it: no name, no file time."""
    record = {key: value for key, value in line.items() if key != "path_bytes"}
    record.update(path=None, mtime=None)
    return record


@pytest.mark.parametrize("options, batch_options, tool_options", CASES)
def test_records_are_the_lines_of_reelscan_batch(movies, options, batch_options, tool_options):
    lines = batch_lines(movies, *batch_options)
    assert len(lines) == len(movies)
    for path, line in zip(movies, lines):
        record = reelscan.convert(path.read_bytes(), **options)
        assert list(record.items()) == list(without_file(line).items()), path.name
        assert not record_faults(record), path.name
    # Every kind of outcome is among them.
    assert {line["ok"] for line in lines} == {True, False}


@pytest.mark.parametrize("options, batch_options, tool_options", [c for c in CASES if c[2] is not None])
def test_page_is_the_page_of_reelscan(movies, options, batch_options, tool_options):
    for path in movies:
        tool = subprocess.run([TOOL, *tool_options, path], capture_output=True, timeout=60)
        record = reelscan.convert(path.read_bytes(), page=True, **options)
        if tool.returncode == 0:
            assert record["ok"] and record["page"] == tool.stdout, path.name
        else:
            assert not record["ok"] and record["page"] is None, path.name


def test_base_url_resolves_links(movies):
    base = "http://example.org/site/intro.qmv"
    resolved = {}
    for path in movies:
        plain = reelscan.convert(path.read_bytes(), extended=True)
        record = reelscan.convert(path.read_bytes(), extended=True, base_url=base, page=True)
        assert not record_faults(record), path.name
        # Nothing but the links' resolved forms changes, not even the page.
        links = [{k: v for k, v in link.items() if k != "resolved"} for link in record["links"]]
        assert dict(record, links=links, page=None) == dict(plain, page=None), path.name
        assert record["page"] == reelscan.convert(path.read_bytes(), extended=True, page=True)["page"]
        resolved.update((link["url"], link.get("resolved")) for link in record["links"])
    assert resolved["help/../index.html"] == "http://example.org/site/index.html"
    assert resolved["images/logo.gif"] == "http://example.org/site/images/logo.gif"
    assert resolved["http://www.example.org/start/"] == "http://www.example.org/start/"
    # A byte outside ASCII is no URI reference: the link stays as it is.
    assert resolved["menu/\u00e9t\u00e9.html"] is None
    # Only an absolute URL is a base.
    full = next(path for path in movies if path.name == "full.qmv").read_bytes()
    for base in ["site/intro.qmv", ""]:
        assert reelscan.convert(full, base_url=base) == reelscan.convert(full)


def test_failures_are_records(movies):
    by_name = {path.name: path.read_bytes() for path in movies}
    codes = {
        "cut.qmv": "body_cut_short",
        "damaged.qmv": "body_damaged",
        "not-a-movie.qmv": "not_a_movie",
    }
    for name, code in codes.items():
        record = reelscan.convert(by_name[name], page=True)
        assert (record["ok"], record["error"]["code"]) == (False, code), name
        assert record["texts"] == record["links"] == [] and record["page"] is None
    empty = reelscan.convert(b"")
    assert (empty["size"], empty["error"]["code"]) == (0, "header_cut_short")
    too_large = reelscan.convert(by_name["full.qmv"], max_page_bytes=100)
    assert too_large["error"]["code"] == "page_too_large"


def test_any_contiguous_buffer_is_a_movie(movies):
    data = next(path for path in movies if path.name == "full.qmv").read_bytes()
    expected = reelscan.convert(data)
    framed = b"??" + data + b"??"
    for given in [
        bytearray(data),
        memoryview(data),
        memoryview(bytearray(data)),
        memoryview(framed)[2:-2],
        array.array("B", data),
    ]:
        assert reelscan.convert(given) == expected, type(given).__name__


def test_misuse_raises(movies):
    data = movies[0].read_bytes()
    cases = [
        ((data,), {"links_only": True, "text_only": True}, ValueError),
        ((data,), {"max_page_bytes": -1}, ValueError),
        ((data,), {"max_page_bytes": 1.5}, TypeError),
        ((data,), {"max_page_bytes": "100"}, TypeError),
        ((data,), {"max_page_bytes": True}, TypeError),
        ((data,), {"max_page_bytes": 2**64}, OverflowError),
        ((data,), {"links_only": 1}, TypeError),
        ((data,), {"prefixes": b"mailto"}, TypeError),
        ((data,), {"suffixes": None}, TypeError),
        ((data,), {"base_url": b"http://example.org/"}, TypeError),
        ((data,), {"unknown": True}, TypeError),
        ((data, True), {}, TypeError),
        ((data.decode("latin-1"),), {}, TypeError),
        ((None,), {}, TypeError),
        ((memoryview(data)[::2],), {}, BufferError),
        ((), {}, TypeError),
    ]
    for args, options, error in cases:
        with pytest.raises(error):
            reelscan.convert(*args, **options)


def test_version_is_the_tools():
    tool = subprocess.run([TOOL, "--version"], capture_output=True, text=True, check=True)
    assert tool.stdout.split()[1] == reelscan.__version__


def stub_classes():
    """The TypedDicts of the type stub: each class's member names."""
    stub = ast.parse((SOURCE_DIR / "python/reelscan/__init__.pyi").read_text())
    return {
        node.name: [item.target.id for item in node.body if isinstance(item, ast.AnnAssign)]
        for node in stub.body
        if isinstance(node, ast.ClassDef)
    }


def test_stub_names_the_schemas_members():
    schema = json.loads((SOURCE_DIR / "schema/movie.schema.json").read_text())
    defs = schema["$defs"]
    classes = stub_classes()
    # A str is always UTF-8, so the members for bytes that are not (NAME_bytes beside NAME)
    # never occur; the page is the module's own.
    no_bytes = lambda names: {name for name in names if name.removesuffix("_bytes") == name
                              or name.removesuffix("_bytes") not in names}
    assert set(classes["Record"]) == no_bytes(schema["properties"]) | {"page"}
    assert set(classes["Options"]) == no_bytes(defs["options"]["properties"])
    assert set(classes["Text"]) == set(defs["text"]["properties"])
    assert set(classes["Link"]) == set(defs["link"]["properties"])
    assert set(classes["Error"]) == set(defs["error"]["oneOf"][1]["properties"])
