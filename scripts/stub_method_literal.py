"""Adds Method, the typing.Literal of the method names in the registry of the
installed quorvex._core (quorvex._core.methods()), to a stub of quorvex._core
that pybind11-stubgen wrote: a stub generator cannot write a type alias.

    python scripts/stub_method_literal.py OUT/quorvex/_core.pyi

Run by scripts/stubs.sh and scripts/wheel_check.sh with the interpreter the
modules are installed in, from outside the source tree."""

import sys

from quorvex import _core


def main(path: str) -> None:
    names = [row.name for row in _core.methods()]
    with open(path) as f:
        text = f.read()
    text = text.replace("__all__: list[str] = [", "__all__: list[str] = ['Method', ", 1)
    text += (
        "# The names of the fitting methods, as methods() lists them.\n"
        f"Method: typing.TypeAlias = typing.Literal[{', '.join(map(repr, names))}]\n"
    )
    with open(path, "w") as f:
        f.write(text)


if __name__ == "__main__":
    main(sys.argv[1])
