#!/usr/bin/env bash
# Sets up, builds and runs Tovrin. Arguments are passed to the program.
#
# With $DISPLAY set, Tovrin snows over your desktop until you end it.
# Without a display it starts the test desktop (tests/desktop: Xvfb, openbox,
# picom, a panel and three xterms), lets it snow there, writes a root
# screenshot and the snapshot pictures into a folder it names, and ends.
#   TOVRIN_RUN_OUTPUT=DIR   where those pictures go (default: ./tovrin-run-<UTC time>)
#   TOVRIN_RUN_SECONDS=N    how long it snows before the pictures are taken (default 20)
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/setup.sh
source tools/build_settings.sh
cmake -S . -B build "${NORMAL_BUILD_SETTINGS[@]}" >/dev/null
cmake --build build -j "$(nproc)" --target tovrin
executable=${TOVRIN_EXECUTABLE:-build/app/tovrin}

if [ -n "${DISPLAY:-}" ]; then
  exec "$executable" "$@"
fi

seconds=${TOVRIN_RUN_SECONDS:-20}
output=${TOVRIN_RUN_OUTPUT:-$PWD/tovrin-run-$(date -u +%Y%m%d-%H%M%S)}
mkdir -p "$output/home"
output=$(cd "$output" && pwd)
state=$(mktemp -d)
tovrin_pid=
cleanup() {
  if [ -n "$tovrin_pid" ]; then
    kill "$tovrin_pid" 2>/dev/null || true
    wait "$tovrin_pid" 2>/dev/null || true
  fi
  bash tests/desktop stop "$state"
  rm -rf "$state"
}
trap cleanup EXIT

display=$(bash tests/desktop start "$state")
echo "run: test desktop on $display"
# A home of its own: the log and settings of this run stay in the folder.
mkdir -p "$output/home/Library/Application Support/Tovrin"
printf 'welcomed=1\n' >"$output/home/Library/Application Support/Tovrin/settings.txt"
DISPLAY=$display HOME=$output/home "$executable" --snapshot="$output/snapshot.png" --snapshot-after="$seconds" \
  --quit-after="$((seconds + 5))" "$@" >"$output/tovrin.out" 2>&1 &
tovrin_pid=$!

# The snapshot appears after the given seconds; the root screenshot is taken
# right then, so both show the same snow.
deadline=$((SECONDS + seconds + 30))
until [ -s "$output/snapshot.png" ]; do
  if ! kill -0 "$tovrin_pid" 2>/dev/null || [ "$SECONDS" -ge "$deadline" ]; then
    echo "run: tovrin wrote no snapshot; see $output/tovrin.out and $output/home/Library/Logs/Tovrin/tovrin.log" >&2
    exit 1
  fi
  sleep 0.2
done
DISPLAY=$display import -window root "$output/root-screenshot.png"
wait "$tovrin_pid" || true
tovrin_pid=
echo "run: pictures of the snow are in $output"
ls -1 "$output"/*.png
