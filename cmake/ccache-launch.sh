#!/bin/sh
# Compiler launcher: ccache with keys independent of where the clone lives, so
# a fresh clone (what CI builds) is served from the cache. pch_defines lets
# it cache the sources compiled with the test suite's precompiled header.
here=$(cd "$(dirname "$0")/.." && pwd)
export CCACHE_NOHASHDIR=1 CCACHE_BASEDIR="$here" CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
exec ccache "$@"
