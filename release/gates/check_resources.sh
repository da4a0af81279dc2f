#!/usr/bin/env bash
# Checks the resources of a built quickpick.exe: one group icon, one icon and
# one version resource, all Japanese (language 1041); the icon 32 x 32 at 4
# bits per pixel; the version resource holding the project's version,
# description and copyright line in a Japanese and an English string table,
# each with its own description, and both listed under Translation. Also the header: address-space
# randomisation with high entropy and no-execute data (DYNAMIC_BASE,
# HIGH_ENTROPY_VA, NX_COMPAT), and a time stamp of 0, not the link's time.
# Usage: check_resources.sh EXE VERSION DESCRIPTION DESCRIPTION_JA COPYRIGHT OBJDUMP
set -euo pipefail
exe=$1
version=$2
description=$3
description_ja=$4
copyright=$5
objdump=$6
here=$(dirname "$0")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

fail() { echo "check_resources: $*" >&2; exit 1; }

# Offsets and sizes depend on the link; the type, name and language do not.
listing=$(wrestool -l "$exe" | sed -E 's/ \[.*\]$//' | sort)
expected=$'--type=14 --name=1 --language=1041\n--type=16 --name=1 --language=1041\n--type=3 --name=1 --language=1041'
[[ "$listing" == "$expected" ]] || fail "resources are"$'\n'"$listing"$'\n'"expected"$'\n'"$expected"

wrestool -x --type=14 -o "$scratch/group.ico" "$exe"
icons=$(icotool -l "$scratch/group.ico")
[[ "$icons" == "--icon --index=1 --width=32 --height=32 --bit-depth=4 --palette-size=16" ]] ||
  fail "the group icon holds: $icons"

wrestool -x --type=16 --raw -o "$scratch/version.res" "$exe"
strings=$(python3 "$here/version_resource.py" "$scratch/version.res")
# Both string tables (English, Japanese) hold the same strings but for the
# description; the lines come sorted, as version_resource.py prints them.
table() {
  printf '%s\n' "$1/FileDescription=$2" "$1/FileVersion=$version" "$1/InternalName=quickpick" \
    "$1/LegalCopyright=$copyright" "$1/OriginalFilename=quickpick.exe" "$1/ProductName=quickpick" \
    "$1/ProductVersion=$version"
}
expected=$(
  table 040904B0 "$description"
  table 041104B0 "$description_ja"
  printf '%s\n' "FileVersion#=$version.0" "ProductVersion#=$version.0" "Translation=1041,1200 1033,1200"
)
[[ "$strings" == "$expected" ]] ||
  fail "the version resource holds"$'\n'"$strings"$'\n'"expected"$'\n'"$expected"
echo "one 32 x 32, 16-colour icon and its group, version $version, language 1041"

header=$(TZ=UTC "$objdump" -p "$exe")  # its time in UTC
for flag in DYNAMIC_BASE HIGH_ENTROPY_VA NX_COMPAT; do
  grep -qw "$flag" <<<"$header" || fail "the header lacks $flag:"$'\n'"$(grep -A4 DllCharacteristics <<<"$header")"
done
grep -q "^Time/Date[[:space:]]*Thu Jan  1 00:00:00 1970$" <<<"$header" ||
  fail "the header's time stamp is not 0: $(grep ^Time/Date <<<"$header")"
echo "header: DYNAMIC_BASE, HIGH_ENTROPY_VA, NX_COMPAT; time stamp 0"
