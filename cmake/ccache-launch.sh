#!/bin/sh
# Compiler launcher: ccache with keys independent of where the clone lives, so
# a fresh clone (what CI builds) is served from the cache. pch_defines lets
# it cache the sources compiled with the test suite's precompiled header.
# A build that sets SOURCE_DATE_EPOCH (the package's) wants __DATE__ and
# __TIME__ to be that moment: ccache then hashes it for the files that use
# them, instead of serving an object made at another time.
here=$(cd "$(dirname "$0")/.." && pwd)
time_macros=,time_macros
[ -n "${SOURCE_DATE_EPOCH:-}" ] && time_macros=
export CCACHE_NOHASHDIR=1 CCACHE_BASEDIR="$here" CCACHE_SLOPPINESS=pch_defines$time_macros,include_file_mtime,include_file_ctime
exec ccache "$@"
