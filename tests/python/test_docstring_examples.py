"""The documentation's examples run, against the installed package: the
Examples sections of the docstrings of every module of quorvex, the examples
of the pages in docs/ (``pycon`` blocks in Markdown, ``>>>`` blocks in
reStructuredText) and the README's example."""

from __future__ import annotations

import doctest
import importlib
import inspect
import pkgutil
import re
import warnings
from pathlib import Path

import pytest

import quorvex
from numpy_reference import SANITIZED

# The examples are full-size calls (fleets of series, order grids) that take
# many minutes under ASan and UBSan; the same calls are exercised there by the
# other tests, and the examples themselves by the normal run.
pytestmark = pytest.mark.skipif(SANITIZED, reason="full-size examples; checked in the normal run")

REPO = Path(__file__).resolve().parents[2]
DOCS = REPO / "docs"
OPTIONS = doctest.ELLIPSIS | doctest.NORMALIZE_WHITESPACE

# Every module of the package; __main__ is the command line's entry point, whose
# import would only repeat quorvex._cli.
MODULES = ["quorvex"] + sorted(
    info.name
    for info in pkgutil.walk_packages(quorvex.__path__, "quorvex.")
    if info.name != "quorvex.__main__"
)



def run(tests) -> tuple[int, str]:
    """Runs doctests; returns how many examples ran and the report of the failures."""
    runner = doctest.DocTestRunner(optionflags=OPTIONS)
    report: list[str] = []
    # On a console a warning goes to stderr, beside what an example shows (a
    # fleet of fits with one at the boundary warns, for instance); warnings
    # are tested where they are raised.
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", UserWarning)
        for test in tests:
            runner.run(test, out=report.append)
    return runner.tries, "".join(report)


@pytest.mark.parametrize("name", MODULES)
def test_docstring_examples(name):
    module = importlib.import_module(name)
    tests = doctest.DocTestFinder().find(module, name)
    _, failures = run(tests)
    assert not failures, failures


def public_callables():
    """The functions and classes of quorvex.__all__ that quorvex defines (the
    records re-exported from _quorvex keep their module's docstrings; their
    examples live in docs/api/records.rst), with their public methods."""
    for name in quorvex.__all__:
        obj = getattr(quorvex, name)
        if not (inspect.isfunction(obj) or inspect.isclass(obj)):
            continue
        if not obj.__module__.startswith("quorvex"):
            continue
        yield name, obj
        if inspect.isclass(obj):
            for member, value in vars(obj).items():
                if inspect.isfunction(value) and not member.startswith("_"):
                    yield f"{name}.{member}", value


@pytest.mark.parametrize("name", [name for name, _ in public_callables()])
def test_every_public_function_and_class_has_an_example(name):
    obj = dict(public_callables())[name]
    doc = inspect.getdoc(obj) or ""
    assert re.search(r"^Examples\n-{8}\n", doc, re.M), f"{name} has no Examples section"
    assert ">>> " in doc, f"{name}'s Examples section has no example"


def page_text(page: Path) -> str:
    """The page's examples at their own line numbers: all of a reStructuredText
    page; only the ``pycon`` blocks of a Markdown page, every other line blank
    (so each block's output ends where its fence did)."""
    text = page.read_text(encoding="utf-8")
    if page.suffix != ".md":
        return text
    lines, inside = [], False
    for line in text.splitlines():
        if line.startswith("```"):
            inside = line.strip() == "```pycon" if not inside else False
            lines.append("")
        else:
            lines.append(line if inside else "")
    return "\n".join(lines) + "\n"


# The pages with examples.
PAGES = sorted(
    page for page in DOCS.rglob("*") if page.suffix in (".md", ".rst") and ">>>" in page_text(page)
)


@pytest.mark.parametrize("page", PAGES, ids=lambda p: str(p.relative_to(DOCS)))
def test_page_examples(page):
    text = page_text(page)
    test = doctest.DocTestParser().get_doctest(text, {}, page.name, str(page), 0)
    tries, failures = run([test])
    assert tries and not failures, failures


def test_readme_example_runs(tmp_path, monkeypatch):
    """The README's Python example, as a reader would paste it."""
    readme = (REPO / "README.md").read_text(encoding="utf-8")
    blocks = re.findall(r"^```python\n(.*?)^```", readme, re.M | re.S)
    assert blocks, "the README has no Python example"
    monkeypatch.chdir(tmp_path)
    for block in blocks:
        exec(compile(block, "README.md", "exec"), {"__name__": "readme"})
