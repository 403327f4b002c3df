#!/usr/bin/env bash
# Lays the built program out as an application bundle and installs it into
# ~/Applications/Tovrin.app (or the folder given), where the self-update can
# replace it in place:
#   Tovrin.app/Contents/MacOS/Tovrin       the executable
#   Tovrin.app/Contents/Resources/         the shipped files (wallpapers, sounds)
#   Tovrin.app/Contents/Info.plist         identifier and version
# It also writes the application menu's entry,
# ~/.local/share/applications/tovrin.desktop, with the snowflake icon in the
# user's icon theme folder (~/.local/share/icons/hicolor/SIZE/apps/tovrin.png),
# and points an existing start-at-login entry (~/.config/autostart) at the
# installed copy's launcher (.Tovrin.app.launch beside the bundle).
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
case $applications in
  *$'\n'*) echo "install_bundle: a folder name with a line break cannot go into a desktop entry" >&2; exit 1 ;;
esac
version=$(sed -n 's/^TOVRIN_VERSION:STRING=//p' "$build/CMakeCache.txt")
if [ -z "$version" ]; then
  echo "install_bundle: no TOVRIN_VERSION in $build/CMakeCache.txt" >&2
  exit 1
fi

staging=$(mktemp -d "$applications/.Tovrin.app.install.XXXXXX" 2>/dev/null || { mkdir -p "$applications" && mktemp -d "$applications/.Tovrin.app.install.XXXXXX"; })
icons=$(mktemp -d)
trap 'rm -rf "$staging" "$icons"' EXIT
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
# updated version and puts the previous one back when it keeps failing. It is
# written beside its place, on disk before the rename: a kill or a power cut
# leaves the launcher that was there, never a part of one.
launcher_part="$applications/.Tovrin.app.launch.part"
rm -f "$launcher_part"
install -m 0755 "$executable" "$launcher_part"
sync "$launcher_part"
mv -f "$launcher_part" "$applications/.Tovrin.app.launch"
echo "installed $applications/Tovrin.app ($version)"

# The Exec value of a desktop entry that runs $1 with no arguments: the path
# in double quotes with \ " ` $ escaped and % doubled, then the value's own
# escape for backslashes (as the program's start-at-login entry writes it).
desktop_exec() {
  local quoted=${1//\\/\\\\}
  quoted=${quoted//\"/\\\"}
  quoted=${quoted//\`/\\\`}
  quoted=${quoted//\$/\\\$}
  quoted=${quoted//%/%%}
  quoted="\"$quoted\""
  printf '%s' "${quoted//\\/\\\\}"
}

installed="$applications/Tovrin.app/Contents/MacOS/Tovrin"
# The entries start the launcher beside the bundle, which keeps an update
# that does not start from leaving the user without a working copy.
launcher="$applications/.Tovrin.app.launch"
exec_value=$(desktop_exec "$launcher")
# Relative XDG folders count as unset.
data_home=${XDG_DATA_HOME:-}
[[ $data_home == /* ]] || data_home=$HOME/.local/share
config_home=${XDG_CONFIG_HOME:-}
[[ $config_home == /* ]] || config_home=$HOME/.config

# replace_file FILE: standard input becomes FILE (mode 0644), through a part
# file of this install's own beside it and a rename, so that installs side by
# side never rename each other's part nor see a file half written.
replace_file() {
  local part
  part=$(mktemp "$1.XXXXXX")
  chmod 0644 "$part"
  cat >"$part"
  mv -f "$part" "$1"
}

# The snowflake icon at the theme's usual sizes, drawn by the program itself.
"$installed" --write-iconset="$icons"
for size in 16 32 64 128 256 512; do
  case $size in
    64) source="$icons/icon_32x32@2x.png" ;;
    *) source="$icons/icon_${size}x${size}.png" ;;
  esac
  # Not `install`, which removes the old icon and then creates the new one:
  # that fails when an install beside it creates the icon in between.
  icon="$data_home/icons/hicolor/${size}x${size}/apps/tovrin.png"
  mkdir -p "${icon%/*}"
  replace_file "$icon" <"$source"
done

mkdir -p "$data_home/applications"
entry="$data_home/applications/tovrin.desktop"
replace_file "$entry" <<ENTRY
[Desktop Entry]
Type=Application
Name=Tovrin
Comment=Snow falling on your desktop
Exec=$exec_value
Icon=tovrin
Terminal=false
Categories=Utility;
ENTRY
echo "application menu entry $entry"

# A start-at-login entry written by another copy (one run from the build
# folder, say) starts this one from now on; its other lines stay.
autostart="$config_home/autostart/tovrin.desktop"
if [ -f "$autostart" ]; then
  while IFS= read -r line || [ -n "$line" ]; do
    case $line in
      Exec=*) printf 'Exec=%s\n' "$exec_value" ;;
      *) printf '%s\n' "$line" ;;
    esac
  done <"$autostart" | replace_file "$autostart"
  echo "start-at-login entry $autostart starts $launcher"
fi
