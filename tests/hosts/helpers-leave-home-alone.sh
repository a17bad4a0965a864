#!/bin/bash
# The build's manifest helpers load the plug-in and construct it once (the
# LV2 one also builds its editor); they must leave the user's folders alone. Runs both the way the build does, on
# copies of the bundles, with HOME an empty folder (and no ORLUNE_LINK_DIR),
# and fails when anything appeared in it.
# The build runs them through cmake/helper-launch.sh, and so does this.
# The factory-preset step (orlune-presets) runs after them, here too.
# usage: helpers-leave-home-alone.sh LAUNCHER LV2_HELPER LV2_BUNDLE VST3_HELPER VST3_BUNDLE VERSION PRESETS TABLE
set -eu
LAUNCHER=$1; LV2_HELPER=$2; LV2_BUNDLE=$3; VST3_HELPER=$4; VST3_BUNDLE=$5; VERSION=$6; PRESETS=$7; TABLE=$8
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
mkdir "$WORK/home" "$WORK/bundles"
cp -a "$LV2_BUNDLE" "$VST3_BUNDLE" "$WORK/bundles/"
LV2_COPY=$WORK/bundles/$(basename "$LV2_BUNDLE")
VST3_COPY=$WORK/bundles/$(basename "$VST3_BUNDLE")
run() { env -u ORLUNE_LINK_DIR -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u XDG_CACHE_HOME HOME="$WORK/home" "$LAUNCHER" "$@"; }
lib=$(find "$LV2_COPY" -name '*.so' | head -1)
(cd "$WORK" && run "$LV2_HELPER" "$lib")
(cd "$WORK" && run "$VST3_HELPER" -create -version "$VERSION" -path "$VST3_COPY" \
  -output "$WORK/moduleinfo.json")
(cd "$WORK" && run "$PRESETS" "$TABLE" --chains "$WORK/chains" --lv2 "$LV2_COPY" --vst3 "$WORK/vst3")
test -s "$LV2_COPY/manifest.ttl" || { echo "the LV2 helper wrote no manifest"; exit 1; }
test -s "$WORK/moduleinfo.json" || { echo "the VST3 helper wrote no moduleinfo.json"; exit 1; }
left=$(cd "$WORK/home" && find . -mindepth 1)
if [ -n "$left" ]; then
  echo "the manifest helpers wrote into HOME:"
  echo "$left"
  exit 1
fi
echo "HOME stayed empty"
