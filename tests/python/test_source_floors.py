"""The C++ sources are built in floors, each file including only from its own
floor and below, and the bindings include only public headers: a file that
reaches up a floor (or a binding that reaches into src/) would tie a lower
piece of mathematics to the machinery built on it."""

import re
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
# From the bottom up.
FLOORS = ["kernels", "records", "series", "criteria", "solve", "estimators", "fitting"]
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)

pytestmark = pytest.mark.skipif(not (ROOT / "src").is_dir(), reason="needs the source tree")


def local_includes(path: Path) -> list[str]:
    return INCLUDE.findall(path.read_text(encoding="utf-8"))


def test_every_floor_includes_only_from_itself_and_below():
    floors = {p.name for p in (ROOT / "src").iterdir() if p.is_dir()}
    assert floors == set(FLOORS), "a floor was added or removed: place it in FLOORS"
    upward = []
    for path in sorted((ROOT / "src").rglob("*.[ch]pp")):
        level = FLOORS.index(path.relative_to(ROOT / "src").parts[0])
        for name in local_includes(path):
            top = name.split("/")[0]
            if top in FLOORS and FLOORS.index(top) > level:
                upward.append(f"{path.relative_to(ROOT)} includes {name}")
    assert upward == []


def test_bindings_of_the_package_include_only_public_headers():
    private = []
    for path in sorted((ROOT / "python" / "core").glob("*.[ch]pp")):
        for name in local_includes(path):
            if "/" in name:  # a path into src/; the public headers are <quorvex/...>
                private.append(f"{path.relative_to(ROOT)} includes {name}")
    assert private == []
