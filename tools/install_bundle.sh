#!/usr/bin/env bash
# Lays the built program out as an application bundle and installs it into
# ~/Applications/Tovrin.app (or the folder given), where the self-update can
# replace it in place:
#   Tovrin.app/Contents/MacOS/Tovrin       the executable
#   Tovrin.app/Contents/Resources/         the shipped files (wallpapers, sounds)
#   Tovrin.app/Contents/Info.plist         identifier and version
# Usage: tools/install_bundle.sh [BUILD_DIR] [APPLICATIONS_DIR]
# The bundle is not signed here: signing the manifest is the release's step,
# and an unsigned bundle runs but is never offered as an update.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build}
applications=${2:-$HOME/Applications}
executable="$build/app/tovrin"
if [ ! -x "$executable" ]; then
  echo "install_bundle: $executable not found; build first (cmake --build $build)" >&2
  exit 1
fi
version=$(sed -n 's/^TOVRIN_VERSION:STRING=//p' "$build/CMakeCache.txt")
if [ -z "$version" ]; then
  echo "install_bundle: no TOVRIN_VERSION in $build/CMakeCache.txt" >&2
  exit 1
fi

staging=$(mktemp -d "$applications/.Tovrin.app.install.XXXXXX" 2>/dev/null || { mkdir -p "$applications" && mktemp -d "$applications/.Tovrin.app.install.XXXXXX"; })
trap 'rm -rf "$staging"' EXIT
bundle="$staging/Tovrin.app"
mkdir -p "$bundle/Contents/MacOS" "$bundle/Contents/Resources"
install -m 0755 "$executable" "$bundle/Contents/MacOS/Tovrin"
cp -R assets/. "$bundle/Contents/Resources/"
cat >"$bundle/Contents/Info.plist" <<PLIST
<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0">
<dict>
	<key>CFBundleIdentifier</key>
	<string>app.tovrin.Tovrin</string>
	<key>CFBundleExecutable</key>
	<string>Tovrin</string>
	<key>CFBundleShortVersionString</key>
	<string>$version</string>
</dict>
</plist>
PLIST

rm -rf "$applications/Tovrin.app.previous"
if [ -e "$applications/Tovrin.app" ]; then
  mv "$applications/Tovrin.app" "$applications/Tovrin.app.previous"
fi
mv "$bundle" "$applications/Tovrin.app"
rm -rf "$applications/Tovrin.app.previous"
# What the menu and autostart entries start: it counts the starts of a freshly
# updated version and puts the previous one back when it keeps failing.
install -m 0755 "$executable" "$applications/.Tovrin.app.launch"
echo "installed $applications/Tovrin.app ($version)"
