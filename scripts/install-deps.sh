#!/usr/bin/env bash
# Installs everything needed to build, test and run Zorvik on Debian 12 (run as root; idempotent).
set -euo pipefail

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

packages=(
  # toolchain
  build-essential cmake ninja-build ccache pkg-config git lld
  # Qt 6 and the libraries
  qt6-base-dev qt6-base-dev-tools libgl-dev libxkbcommon-dev qt6-websockets-dev
  libcurl4-openssl-dev libssl-dev libsimdjson-dev rapidjson-dev qcoro-qt6-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  # the programs Zorvik supervises
  aria2 yt-dlp ffmpeg p7zip-full curl mktorrent python3 openssl
  # desktop pieces: fonts, notifications, MIME defaults, screenshots
  fonts-wqy-microhei xvfb xauth imagemagick dbus dbus-x11 xdg-utils desktop-file-utils
  libqt6svg6 qt6-qpa-plugins qt6-translations-l10n
  # the Debian package: building, icon renders, validators
  dpkg-dev librsvg2-bin appstream lintian x11-utils
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ "${#missing[@]}" -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
