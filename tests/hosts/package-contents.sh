#!/bin/bash
# The Debian package builds from the build tree and holds what it promises:
# the bundles where hosts look, the presets, the programs with their man
# pages, the desktop entry with its AppStream metadata and icons, the manual
# and the licences, with its runtime dependencies declared, a version and
# changelog that agree, and nothing lintian (where installed) finds fault with.
# usage: package-contents.sh SOURCE_DIR BUILD_DIR
set -eu
SRC=$1; BUILD=$2
OUT=$(mktemp -d)
trap 'rm -rf "$OUT"' EXIT
DEB=$(ORLUNE_BUILD_DIR="$BUILD" ORLUNE_PACKAGE_OUT="$OUT" "$SRC/scripts/package" --no-build 2>"$OUT/log") ||
  { cat "$OUT/log"; exit 1; }
case $(basename "$DEB") in
  orlune-fx_*_amd64.deb) ;;
  *) echo "unexpected package name: $DEB"; exit 1 ;;
esac
dpkg-deb -c "$DEB" | sed -E 's/^([^ ]+ +){5}\.//; s/ -> .*//' > "$OUT/files"
racks=$(grep -cv '^\(#\|[[:space:]]*$\)' "$SRC/presets/factory-racks.txt")
status=0
for f in /usr/lib/lv2/OrluneFX.lv2/manifest.ttl /usr/lib/lv2/OrluneFX.lv2/dsp.ttl /usr/lib/lv2/OrluneFX.lv2/libOrluneFX.so \
         /usr/lib/vst3/OrluneFX.vst3/Contents/x86_64-linux/OrluneFX.so \
         /usr/lib/vst3/OrluneFX.vst3/Contents/Resources/moduleinfo.json \
         /usr/bin/orlune-fx /usr/bin/orlune-render /usr/share/applications/orlune-fx.desktop \
         /usr/share/icons/hicolor/scalable/apps/orlune-fx.svg /usr/share/doc/orlune-fx/copyright \
         /usr/share/doc/orlune-fx/manual.md \
         /usr/share/doc/orlune-fx/changelog.Debian.gz "/usr/share/orlune-fx/chains/Telephone.pvchain" \
         "/usr/share/vst3/presets/Orlune Audio/Orlune FX/Telephone.vstpreset" \
         /usr/share/man/man1/orlune-fx.1.gz /usr/share/man/man1/orlune-render.1.gz \
         /usr/share/metainfo/audio.orlune.fx.metainfo.xml /usr/share/icons/hicolor/48x48/apps/orlune-fx.png \
         /usr/share/icons/hicolor/256x256/apps/orlune-fx.png /usr/share/doc/orlune-fx/editor-800x600.png; do
  grep -qxF "$f" "$OUT/files" || { echo "missing from the package: $f"; status=1; }
done
for pattern in '^/usr/share/orlune-fx/chains/.*\.pvchain$' '^/usr/share/vst3/presets/Orlune Audio/Orlune FX/.*\.vstpreset$'; do
  n=$(grep -c "$pattern" "$OUT/files" || true)
  [ "$n" = "$racks" ] || { echo "$n files match $pattern, expected $racks"; status=1; }
done
n=$(dpkg-deb --fsys-tarfile "$DEB" | tar -xO ./usr/lib/lv2/OrluneFX.lv2/manifest.ttl | grep -c 'a pset:Preset' || true)
[ "$n" = "$racks" ] || { echo "the LV2 manifest lists $n presets, expected the $racks racks"; status=1; }
depends=$(dpkg-deb -f "$DEB" Depends)
for lib in libc6 libstdc++6 libflac12 libfreetype6 libx11-6; do
  [[ ", $depends," == *", $lib "* || ", $depends," == *", $lib,"* ]] || { echo "Depends lacks $lib: $depends"; status=1; }
done
copyright=$(dpkg-deb --fsys-tarfile "$DEB" | tar -xO ./usr/share/doc/orlune-fx/copyright)
grep -q "AGPL-3.0-or-later" <<<"$copyright" || { echo "copyright names no AGPL-3.0-or-later"; status=1; }
# The licence text itself, not a pointer to a file that may not be there.
grep -q "^ *GNU AFFERO GENERAL PUBLIC LICENSE" <<<"$copyright" && grep -q "^ *END OF TERMS AND CONDITIONS" <<<"$copyright" ||
  { echo "copyright does not carry the AGPL's text"; status=1; }
# Plug-in libraries are not executables.
dpkg-deb -c "$DEB" | grep '\.so$' | grep -v '^-rw-r--r-- ' && { echo "a library above is not 0644"; status=1; }
[ "$(dpkg-deb -f "$DEB" Provides)" = lv2-plugin ] || { echo "Provides is not lv2-plugin"; status=1; }
[[ "$(dpkg-deb -f "$DEB" Recommends)" == *libxss1* ]] || { echo "Recommends lacks libxss1"; status=1; }
[[ "$(dpkg-deb -f "$DEB" Recommends)" == *libjack-jackd2-0* ]] || { echo "Recommends lacks the JACK library the Standalone opens at run time"; status=1; }
mkdir "$OUT/x"
dpkg-deb -x "$DEB" "$OUT/x"
version=$(dpkg-deb -f "$DEB" Version)
top=$(zcat "$OUT/x/usr/share/doc/orlune-fx/changelog.Debian.gz" > "$OUT/changelog" && dpkg-parsechangelog -l "$OUT/changelog" -S Version)
[ "$top" = "$version" ] || { echo "the changelog's newest entry is $top, the package $version"; status=1; }
grep -qx 'StartupWMClass=Orlune FX' "$OUT/x/usr/share/applications/orlune-fx.desktop" ||
  { echo "the desktop entry does not name the window's class, Orlune FX"; status=1; }
if command -v appstreamcli >/dev/null; then
  appstreamcli validate --no-net "$OUT/x/usr/share/metainfo/audio.orlune.fx.metainfo.xml" >"$OUT/appstream" 2>&1 ||
    { cat "$OUT/appstream"; status=1; }
fi
if command -v lintian >/dev/null; then
  lintian --pedantic --display-experimental "$DEB" 2>/dev/null | grep -v '^N:' > "$OUT/lintian" || true
  [ ! -s "$OUT/lintian" ] || { cat "$OUT/lintian"; status=1; }
fi
[ $status = 0 ] && echo "package $(basename "$DEB"): $(wc -l < "$OUT/files") entries, Depends: $depends"
exit $status
