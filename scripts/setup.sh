#!/usr/bin/env bash
# Installs every Debian 12 package that building, testing and running Calyxor needs.
# Safe to run again: apt-get skips what is already there.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  sdcc sdcc-ucsim as31
  juce-modules-source juce-tools
  libasound2-dev libjack-jackd2-dev libfreetype-dev libfontconfig1-dev
  libx11-dev libxext-dev libxrandr-dev libxinerama-dev libxcursor-dev libxcomposite-dev
  libgl-dev libglu1-mesa-dev mesa-common-dev
  xvfb xauth xdotool imagemagick x11-utils python3
)
# The font is fetched with npm; a machine that already has Node.js with npm keeps it.
command -v npm >/dev/null 2>&1 || packages+=(nodejs npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# ---- Panel font: VT323 (SIL Open Font Licence) ----------------------------------
# The panel's typeface is embedded at build time from .cache/fonts/. It comes from
# the npm registry, pinned by package version and by the font file's SHA-256.
font_package="@expo-google-fonts/vt323@0.4.1"
font_member="package/400Regular/VT323_400Regular.ttf"
font_sha256="cee34b1d391e4b77b07b514f2c9c98fb2f60b49d4936fde107d212cceac5e012"
font_file="$(cd "$(dirname "$0")/.." && pwd)/.cache/fonts/VT323-Regular.ttf"
if ! { [ -f "$font_file" ] && echo "$font_sha256  $font_file" | sha256sum --check --status; }; then
  (
    set -euo pipefail
    work="$(mktemp -d)"
    trap 'rm -rf "$work"' EXIT
    cd "$work"
    npm pack --silent "$font_package" >/dev/null
    tar -xzf ./*.tgz "$font_member"
    if ! echo "$font_sha256  $font_member" | sha256sum --check --status; then
      echo "setup.sh: $font_package: the font's SHA-256 is not the pinned one" >&2
      exit 1
    fi
    mkdir -p "$(dirname "$font_file")"
    cp "$font_member" "$font_file.part"
    mv "$font_file.part" "$font_file"
  )
fi
# ---- end of panel font -------------------------------------------------------------
