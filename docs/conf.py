"""Sphinx configuration of quorvex's documentation (built by scripts/docs.sh).

The API reference documents the installed package: quorvex and _quorvex are
imported from the environment that runs the build, never from the source tree
(whose quorvex has no compiled _core in a fresh clone). The example figures are
made during the build by running the scripts in examples/ (matplotlib's plot
directive).
"""

from __future__ import annotations

import os

import quorvex

project = "quorvex"
author = "the quorvex developers"
copyright = "the quorvex developers"  # noqa: A001 (Sphinx's own setting name)
release = quorvex.__version__
version = ".".join(release.split(".")[:2])

extensions = [
    "sphinx.ext.autodoc",
    "sphinx.ext.autosummary",
    "numpydoc",
    "myst_parser",
    "matplotlib.sphinxext.plot_directive",
]

source_suffix = {".rst": "restructuredtext", ".md": "markdown"}
root_doc = "index"
exclude_patterns = ["_build"]
templates_path = ["_templates"]

# --- API reference -----------------------------------------------------------------
autosummary_generate = True
autosummary_imported_members = True
autodoc_default_options = {"members": True, "member-order": "bysource"}
# Signatures show in the heading; the parameters are described in the docstring.
autodoc_typehints = "none"
# Classes list their members through autodoc, not through numpydoc's tables.
numpydoc_show_class_members = False
numpydoc_class_members_toctree = False

# --- Markdown ------------------------------------------------------------------------
myst_enable_extensions = ["colon_fence"]
myst_heading_anchors = 3

# --- Figures: examples/plot_*.py run during the build ----------------------------------
plot_basedir = os.pardir  # file names are relative to the repository root
plot_include_source = True
plot_html_show_source_link = False
plot_html_show_formats = False
plot_formats = [("png", 90)]
plot_rcparams = {"figure.max_open_warning": 0}

# --- HTML ------------------------------------------------------------------------------
html_theme = "pydata_sphinx_theme"
html_title = f"quorvex {release}"
html_theme_options = {
    "navigation_depth": 2,
    "show_toc_level": 2,
    "secondary_sidebar_items": ["page-toc"],
    "footer_start": ["copyright"],
    "footer_end": ["sphinx-version"],
}
html_show_sourcelink = False
