#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the render need.
# Idempotent and quiet: does nothing when all packages are already present.
set -euo pipefail

# Only what the build, the tests and the render use. The adapter turns JUCE's web
# browser and curl off, and JUCE's CMake looks for them only optionally; but
# juce-modules-source depends on the gtk, webkit and curl headers, so apt still
# brings those in with it.
packages=(
  gcc g++ cmake ninja-build pkg-config  # g++ brings GCC's ASan (with LeakSanitizer), UBSan and TSan
  nlohmann-json3-dev libreaderwriterqueue-dev libconcurrentqueue-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  juce-modules-source
  lv2-dev                               # Debian's JUCE has no LV2 headers of its own
  libasound2-dev libfreetype-dev        # JUCE's audio devices and graphics modules
  libx11-dev libxext-dev libxrandr-dev libxinerama-dev libxcursor-dev  # X headers JUCE's GUI includes
  libflac-dev libogg-dev libvorbis-dev  # audio files, in the adapter
  libsndfile1-dev                       # the render tool's input files, and the tests' own
  sordi                                 # checks the LV2 description in the tests
  liblilv-dev                           # a plain LV2 host in the tests, apart from JUCE's copy
  xvfb libxtst-dev                      # the editor tests on a virtual display, driven through XTEST
  dosfstools fusefat                    # a FAT folder of the render tests' own, mounted through FUSE
  exfatprogs exfat-fuse                 # and an exFAT one, on a loop device
  acl                                   # setfacl: a file the render tests' user is kept from by its ACL
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
