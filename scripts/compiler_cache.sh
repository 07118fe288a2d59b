# Sourced by the scripts that build (setup.sh, sanitize.sh, wheel.sh): routes
# every compile through ccache when it is installed, so that a rebuild, a
# second build directory (the wheels, build/<wheel tag>) or a fresh clone
# reuses the objects already compiled with the same flags.
#   CCACHE_BASEDIR    paths under the repository are hashed relative to the
#                     build directory, so all of build/* share hits (they are
#                     at the same depth) and so do clones in other folders;
#   CCACHE_NOHASHDIR  the -g builds (sanitizers) share hits too: the working
#                     directory is left out of the hash, at the price of a
#                     relative compilation directory in the debug information;
#   CCACHE_SLOPPINESS the precompiled headers (CMakeLists.txt) are cached, and
#                     so are the files that use them.
# CCACHE_DISABLE=1 compiles everything afresh (the first build on a new machine).
# Expects $repo; sets compiler_launcher to the CMake define to pass (or nothing).
compiler_launcher=()
if command -v ccache >/dev/null 2>&1; then
  export CCACHE_BASEDIR="$repo"
  export CCACHE_NOHASHDIR=1
  export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
  compiler_launcher=(--config-settings=cmake.define.CMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
