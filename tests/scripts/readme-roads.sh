#!/usr/bin/env bash
# The README's roads, as a new user takes them: the main command run from another folder
# with relative paths, each render as long as its input and sounding, then `cmake --install
# build` into a prefix of our own, and the install for one user into a fresh home folder.
# It builds only what the main command builds: bundles left in the build folder by an earlier
# build are removed first, so they must come from the main command. Run by scripts/test.sh
# before the full build; exits non-zero on the first failure.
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

# A 32-bit float stereo WAV read from its own chunks: prints its frames and its peak, or fails
# for any other file.
read_wav() {
  local file=$1 at=12 total id size format="" channels="" bits=""
  total=$(stat -c %s "$file")
  u() { od -An --endian=little -t "u$2" -j "$1" -N "$2" "$file" | tr -d ' '; }
  [ "$total" -ge 12 ] && [ "$(head -c 4 "$file")" = RIFF ] || fail "$file is not a WAV file"
  while [ $((at + 8)) -le "$total" ]; do
    id=$(dd if="$file" bs=1 skip="$at" count=4 2>/dev/null)
    size=$(u $((at + 4)) 4)
    if [ "$id" = "fmt " ]; then
      format=$(u $((at + 8)) 2) channels=$(u $((at + 10)) 2) bits=$(u $((at + 22)) 2)
    elif [ "$id" = data ]; then
      [ "$channels" = 2 ] && [ "$bits" = 32 ] && { [ "$format" = 3 ] || [ "$format" = 65534 ]; } ||
        fail "$file is not 32-bit float stereo (format $format, $channels channels, $bits bits)"
      [ $((at + 8 + size)) -le "$total" ] || fail "$file is cut short"
      echo "$((size / 8)) $(od -An -v --endian=little -t f4 -j $((at + 8)) -N "$size" "$file" |
        awk '{ for (i = 1; i <= NF; ++i) { v = $i < 0 ? -$i : $i; if (v > peak) peak = v } } END { print peak + 0 }')"
      return
    fi
    at=$((at + 8 + size + size % 2))
  done
  fail "$file has no audio"
}
# The render of the whole input, and one that sounds.
check_render() {
  local file=$1 frames=$2 wav got peak
  wav=$(read_wav "$file") || exit 1
  read -r got peak <<<"$wav"
  [ "$got" = "$frames" ] || fail "$file holds $got frames, not the input's $frames"
  awk -v p="$peak" 'BEGIN { exit !(p >= 0.05) }' || fail "$file is silent (peak $peak)"
}

# From a folder of the user's own, paths mean what they mean there.
mkdir "$work/user"
cd "$work/user"
summary=$(bash "$root/scripts/render.sh" -o phrase.wav)
[ -s phrase.wav ] || fail "render.sh -o phrase.wav wrote no phrase.wav in the folder it ran in"
# The phrase's length as the summary tells it, to the hundredth of a second it is shown to.
read -r seconds rate <<<"$(sed -n 's/^built-in bass phrase: \([0-9.]*\) s at \([0-9]*\) Hz .*/\1 \2/p' <<<"$summary")"
[ -n "${rate:-}" ] || fail "no summary of the phrase: $summary"
wav=$(read_wav phrase.wav) || exit 1
read -r frames peak <<<"$wav"
awk -v f="$frames" -v s="$seconds" -v r="$rate" 'BEGIN { d = f - s * r; exit !(d * d <= (0.005 * r) ^ 2) }' ||
  fail "phrase.wav holds $frames frames, not the phrase's $seconds s at $rate Hz"
check_render phrase.wav "$frames"
bash "$root/scripts/render.sh" phrase.wav -o phrase-sub.wav >/dev/null
[ -s phrase-sub.wav ] || fail "render.sh phrase.wav -o phrase-sub.wav wrote no phrase-sub.wav"
check_render phrase-sub.wav "$frames"
bash "$root/scripts/render.sh" phrase.wav >/dev/null
[ -s phrase-ombrelo.wav ] || fail "render.sh phrase.wav did not write phrase-ombrelo.wav beside it"
check_render phrase-ombrelo.wav "$frames"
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

# The README's install for one user, as its line stands but for a prefix of our own, on a
# home folder that has neither ~/.vst3 nor ~/.lv2 yet: the bundles themselves land there.
line=$(grep -m1 '^    cmake --install build --prefix /tmp/ombrelo ' "$root/README.md" | sed 's/^    //') ||
  fail "the README has no install line for one user"
home="$work/home"
mkdir "$home"
(cd "$root" && HOME="$home" bash -c "${line//\/tmp\/ombrelo/$work/user}") >/dev/null ||
  fail "the README's install line for one user failed: $line"
[ -n "$(find "$home/.vst3/Ombrelo.vst3" -name Ombrelo.so -type f -size +0 2>/dev/null)" ] ||
  fail "the install for one user left no Ombrelo.vst3 bundle in ~/.vst3: $(ls -A "$home/.vst3" 2>&1)"
[ -s "$home/.lv2/Ombrelo.lv2/manifest.ttl" ] ||
  fail "the install for one user left no Ombrelo.lv2 bundle in ~/.lv2: $(ls -A "$home/.lv2" 2>&1)"

# An install of bundles that are not built fails, and says why.
remove_bundles
if cmake --install "$build" --prefix "$work/unbuilt" >"$work/install.log" 2>&1; then
  fail "cmake --install succeeded with the bundles not built"
fi
grep -q "The plug-in is not built" "$work/install.log" || fail "no clear message: $(cat "$work/install.log")"
[ ! -e "$work/unbuilt/lib/vst3/Ombrelo.vst3" ] || fail "an unbuilt bundle was installed"

# The build folder as the main command leaves it.
cmake --build "$build" --target Ombrelo_VST3 Ombrelo_LV2 >/dev/null
echo "readme-roads: the main command from another folder, and the installs after it, hold"
