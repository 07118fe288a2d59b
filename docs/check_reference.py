"""Checks that the built API reference documents every public name: each name
of quorvex.__all__ as quorvex.<name>, and each name of _quorvex.__all__ as
_quorvex.<name>, must be an object of the site's inventory (objects.inv).

    python docs/check_reference.py build/docs/html
"""

from __future__ import annotations

import sys
import zlib
from pathlib import Path

import _quorvex
import quorvex


def documented_names(html_dir: Path) -> set[str]:
    """The object names of a Sphinx inventory (version 2: four header lines,
    then zlib-compressed lines 'name domain:role priority uri display')."""
    data = (html_dir / "objects.inv").read_bytes()
    header_end = 0
    for _ in range(4):
        header_end = data.index(b"\n", header_end) + 1
    body = zlib.decompress(data[header_end:]).decode("utf-8")
    return {line.split(" ", 1)[0] for line in body.splitlines() if line.strip()}


def main(argv: list[str]) -> int:
    html_dir = Path(argv[1] if len(argv) > 1 else "build/docs/html")
    names = documented_names(html_dir)
    wanted = [f"quorvex.{name}" for name in quorvex.__all__]
    wanted += [f"_quorvex.{name}" for name in getattr(_quorvex, "__all__", dir(_quorvex))
               if not name.startswith("_")]
    missing = [name for name in wanted if name not in names]
    if missing:
        print("not in the API reference: " + ", ".join(missing), file=sys.stderr)
        return 1
    print(f"API reference: all {len(wanted)} public names documented")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
