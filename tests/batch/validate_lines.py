# SPDX-License-Identifier: MIT
"""Validates JSON lines against the schemas of reelscan-batch's records.

    validate_lines.py SCHEMA_DIR [LINES_FILE]

Each line is checked against the schema its "schema" member names (the schema's $id), with
Debian's python3-jsonschema (draft 2020-12); a line naming no known schema fails. Prints one
message per fault and exits 1 when there is any; the schemas themselves are checked first."""
import json
import pathlib
import sys

import jsonschema


def main() -> int:
    schemas = {}
    for path in sorted(pathlib.Path(sys.argv[1]).glob("*.schema.json")):
        schema = json.loads(path.read_text(encoding="utf-8"))
        jsonschema.Draft202012Validator.check_schema(schema)
        schemas[schema["$id"]] = jsonschema.Draft202012Validator(
            schema, format_checker=jsonschema.Draft202012Validator.FORMAT_CHECKER)
    source = open(sys.argv[2], "rb") if len(sys.argv) > 2 else sys.stdin.buffer
    faults = 0
    for number, raw in enumerate(source, 1):
        try:
            line = json.loads(raw.decode("utf-8"))
        except ValueError as error:
            print(f"line {number}: not JSON in UTF-8: {error}")
            faults += 1
            continue
        validator = schemas.get(line.get("schema")) if isinstance(line, dict) else None
        if validator is None:
            print(f"line {number}: names no known schema: {raw[:200]!r}")
            faults += 1
            continue
        for error in validator.iter_errors(line):
            where = "/".join(str(part) for part in error.absolute_path)
            print(f"line {number}: at '{where}': {error.message}\n  {raw[:300]!r}")
            faults += 1
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
