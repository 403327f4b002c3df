#!/usr/bin/env bash
# Installs every Debian package Tovrin needs to build, test and run.
# Works as root; uses sudo otherwise. Skips apt entirely when all are present.
set -euo pipefail

PACKAGES=(
  # build, tests, benchmarks; make for CMake's default generator, which the
  # test command's check of the build order and the build by hand use
  cmake ninja-build make g++ ccache lld pkg-config libgtest-dev libgmock-dev libbenchmark-dev
  # libraries
  libfmt-dev nlohmann-json3-dev libsodium-dev libcurl4-openssl-dev
  # X11
  libx11-dev libxext-dev libxfixes-dev libxrandr-dev libxi-dev libxss-dev libxres-dev
  # toolkit and GPU path
  libgtk-3-dev libegl-dev libgles-dev libgl1-mesa-dri libegl-mesa0
  # the fuzz build (tests/fuzz): clang with its libFuzzer and sanitizer
  # runtimes, and llvm-symbolizer, through which those runtimes name the
  # functions and lines of a report
  clang libclang-rt-14-dev llvm
  # used by tests only: decoding what the PNG encoder writes; the loopback HTTPS server
  libpng-dev zlib1g-dev python3 openssl
  # used by tests only: a private bus for a stand-in GeoClue service
  dbus-daemon
  # child processes the program starts
  curl unzip libarchive-tools xdg-utils alsa-utils
  # the test desktop
  xvfb openbox picom trayer tint2 xdotool x11-utils imagemagick fonts-noto-cjk fonts-dejavu-core adwaita-icon-theme xterm
  # the test desktop's other window managers: i3 with its bar (i3bar comes
  # with it), and xfwm4 with the settings service it reads over the bus
  i3-wm xfwm4 xfconf
)

missing=()
for package in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=()
if [ "$(id -u)" -ne 0 ]; then
  SUDO=(sudo)
fi
echo "setup: installing ${missing[*]}"
"${SUDO[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${SUDO[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
