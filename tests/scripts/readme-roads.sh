#!/usr/bin/env bash
# The README's roads, as a new user takes them: the main command run from another folder
# with relative paths, then `cmake --install build` into a prefix of our own. It builds only
# what the main command builds: bundles left in the build folder by an earlier build are
# removed first, so they must come from the main command. Run by scripts/test.sh before the
# full build; exits non-zero on the first failure.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build="$root/build"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "readme-roads: $*" >&2; exit 1; }

# Back to the empty bundle folders of a fresh configure.
remove_bundles() {
  local bundle
  for bundle in "$build"/adapter/Ombrelo_artefacts/*/VST3/Ombrelo.vst3 "$build"/adapter/Ombrelo_artefacts/*/LV2/Ombrelo.lv2; do
    [ -d "$bundle" ] || continue
    rm -rf "$bundle" && mkdir "$bundle"
  done
}
remove_bundles

# From a folder of the user's own, paths mean what they mean there.
mkdir "$work/user"
cd "$work/user"
bash "$root/scripts/render.sh" -o phrase.wav >/dev/null
[ -s phrase.wav ] || fail "render.sh -o phrase.wav wrote no phrase.wav in the folder it ran in"
bash "$root/scripts/render.sh" phrase.wav -o phrase-sub.wav >/dev/null
[ -s phrase-sub.wav ] || fail "render.sh phrase.wav -o phrase-sub.wav wrote no phrase-sub.wav"
bash "$root/scripts/render.sh" phrase.wav >/dev/null
[ -s phrase-ombrelo.wav ] || fail "render.sh phrase.wav did not write phrase-ombrelo.wav beside it"
cd "$root"

# What the main command built installs whole.
cmake --install "$build" --prefix "$work/prefix" >/dev/null
vst3="$work/prefix/lib/vst3/Ombrelo.vst3"
lv2="$work/prefix/lib/lv2/Ombrelo.lv2"
[ -n "$(find "$vst3" -name Ombrelo.so -type f -size +0)" ] || fail "the installed $vst3 holds no library"
[ -n "$(find "$lv2" -name '*.so' -type f -size +0)" ] || fail "the installed $lv2 holds no library"
for ttl in manifest.ttl dsp.ttl ui.ttl; do
  [ -s "$lv2/$ttl" ] || fail "the installed $lv2 has no $ttl"
done

# An install of bundles that are not built fails, and says why.
remove_bundles
if cmake --install "$build" --prefix "$work/unbuilt" >"$work/install.log" 2>&1; then
  fail "cmake --install succeeded with the bundles not built"
fi
grep -q "The plug-in is not built" "$work/install.log" || fail "no clear message: $(cat "$work/install.log")"
[ ! -e "$work/unbuilt/lib/vst3/Ombrelo.vst3" ] || fail "an unbuilt bundle was installed"

# The build folder as the main command leaves it.
cmake --build "$build" --target Ombrelo_VST3 Ombrelo_LV2 >/dev/null
echo "readme-roads: the main command from another folder, and the install after it, hold"
