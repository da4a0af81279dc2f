#!/usr/bin/env bash
# Checks the resources of a built quickpick.exe: one group icon and one icon,
# both Japanese (language 1041), the icon 32 x 32 at 4 bits per pixel.
# Usage: check_resources.sh EXE
set -euo pipefail
exe=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

fail() { echo "check_resources: $*" >&2; exit 1; }

# Offsets and sizes depend on the link; the type, name and language do not.
listing=$(wrestool -l "$exe" | sed -E 's/ \[.*\]$//' | sort)
expected=$'--type=14 --name=1 --language=1041\n--type=3 --name=1 --language=1041'
[[ "$listing" == "$expected" ]] || fail "resources are"$'\n'"$listing"$'\n'"expected"$'\n'"$expected"

wrestool -x --type=14 -o "$scratch/group.ico" "$exe"
icons=$(icotool -l "$scratch/group.ico")
[[ "$icons" == "--icon --index=1 --width=32 --height=32 --bit-depth=4 --palette-size=16" ]] ||
  fail "the group icon holds: $icons"
echo "one 32 x 32, 16-colour icon and its group, language 1041"
