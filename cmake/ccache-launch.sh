#!/bin/sh
# Compiler launcher: ccache with keys independent of where the clone lives, so
# a fresh clone (what CI builds) is served from the cache.
here=$(cd "$(dirname "$0")/.." && pwd)
export CCACHE_NOHASHDIR=1 CCACHE_BASEDIR="$here" CCACHE_SLOPPINESS=time_macros,include_file_mtime,include_file_ctime
exec ccache "$@"
