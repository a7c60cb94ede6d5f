# SPDX-License-Identifier: MIT
# The types of the reelscan module. A record has the members of a JSON line of reelscan-batch
# for a movie without a file.
from typing import Literal, NotRequired, TypedDict

__version__: str

class Options(TypedDict):
    content: Literal["text_and_links", "text_only", "links_only"]
    prefixes: str
    suffixes: str
    extended: bool
    max_page_bytes: int | None

class Error(TypedDict):
    code: str
    message: str

class Text(TypedDict):
    kind: Literal["static", "field", "html"]
    text: str

class Link(TypedDict):
    source: Literal["frame", "init", "button", "clip", "script"]
    url: str
    resolved: NotRequired[str]

class Warc(TypedDict):
    file: str
    offset: int
    length: int
    record_id: str | None
    date: str

class Record(TypedDict):
    schema: str
    release: str
    options: Options
    path: None
    size: int
    mtime: None
    sha256: str
    ok: bool
    error: Error | None
    version: int | None
    compressed: bool | None
    # Members of reelscan-batch's lines where it knows the movie's URL; convert() leaves them out.
    url: NotRequired[str]
    warc: NotRequired[Warc]
    texts: list[Text]
    links: list[Link]
    page: NotRequired[bytes | None]

def convert(
    data: bytes | bytearray | memoryview,
    *,
    links_only: bool = False,
    text_only: bool = False,
    prefixes: str = "",
    suffixes: str = "",
    extended: bool = False,
    base_url: str | None = None,
    max_page_bytes: int = 0,
    page: bool = False,
) -> Record: ...
