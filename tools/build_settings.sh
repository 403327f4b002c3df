# The normal build's generator and settings, shared by tools/run.sh and
# tools/test.sh so that either builds on what the other left in build/.
# Sourced from the root of the source tree.

export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/tovrin-ccache}"
export CCACHE_MAXSIZE=5G
# Let clones in other folders share the cache.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1

# Ninja starts a program's units as soon as their own inputs are ready, where
# make waits for every library the program links; a folder configured before
# keeps the generator it has (both build whole with either).
export CMAKE_GENERATOR="${CMAKE_GENERATOR:-Ninja}"
# Line tables are all the tests' backtraces and reports need; full debug
# information takes a third of the compile time.
NORMAL_BUILD_SETTINGS=(-DCMAKE_BUILD_TYPE=RelWithDebInfo
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG")
