#!/usr/bin/env bash
# Checks the resources of a built quickpick.exe: one group icon, one icon and
# one version resource, all Japanese (language 1041); the icon 32 x 32 at 4
# bits per pixel; the version resource holding the project's version,
# description and copyright line. Also the header: address-space
# randomisation with high entropy and no-execute data (DYNAMIC_BASE,
# HIGH_ENTROPY_VA, NX_COMPAT), and a time stamp of 0, not the link's time.
# Usage: check_resources.sh EXE VERSION DESCRIPTION COPYRIGHT OBJDUMP
set -euo pipefail
exe=$1
version=$2
description=$3
copyright=$4
objdump=$5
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
expected=$(cat <<END
041104B0/FileDescription=$description
041104B0/FileVersion=$version
041104B0/InternalName=quickpick
041104B0/LegalCopyright=$copyright
041104B0/OriginalFilename=quickpick.exe
041104B0/ProductName=quickpick
041104B0/ProductVersion=$version
FileVersion#=$version.0
ProductVersion#=$version.0
Translation=1041,1200
END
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
