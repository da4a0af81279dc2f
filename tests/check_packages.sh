#!/usr/bin/env bash
# Builds the packages of a configured and built tree, unpacks each into a
# scratch root, checks its layout and runs the program installed there on a
# fixed input: its output must be the built program's, byte for byte. The
# .deb must also pass lintian with nothing to report. Under cross-compiling,
# the emulator command runs the programs.
# Usage: check_packages.sh BUILD_DIR BUILT_PROGRAM VERSION [EMULATOR...]
set -euo pipefail
build=$1
built=$2
version=$3
emulator=("${@:4}")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

fail() { echo "check_packages: $*" >&2; exit 1; }

# Fails unless every path under the root exists as a file.
expect_files() {
  local root=$1 path
  for path in "${@:2}"; do
    [[ -f "$root/$path" ]] || fail "$package lacks $path; it holds: $(cd "$root" && find . -type f)"
  done
}

cpack --config "$build/CPackConfig.cmake" -B "$scratch/packages" >/dev/null
expected=$(printf '0\nx\n' | "${emulator[@]}" "$built" | od -An -tx1)

checked=0
for path in "$scratch"/packages/*.deb "$scratch"/packages/*.tar.gz "$scratch"/packages/*.zip; do
  [[ -e "$path" ]] || continue
  package=$(basename "$path")
  root="$scratch/root.$checked"
  mkdir -p "$root"
  case $package in
    *.deb)
      dpkg -x "$path" "$root"
      prefix=$root/usr
      # lintian says it runs as root on its error stream; tags go to the output.
      tags=$(lintian "$path" 2>/dev/null) || fail "lintian failed on $package: $tags"
      [[ -z "$tags" ]] || fail "lintian reports on $package:"$'\n'"$tags"
      ;;
    *.tar.gz)
      (cd "$root" && cmake -E tar xf "$path")
      prefix=$root/${package%.tar.gz}
      ;;
    *.zip)
      (cd "$root" && cmake -E tar xf "$path")
      folder=quickpick-$version-win64
      [[ "$(ls "$root")" == "$folder" ]] || fail "$package unpacks to $(ls "$root"), not $folder"
      expect_files "$root/$folder" quickpick.exe README.md LICENSE.txt
      program=$root/$folder/quickpick.exe
      ;;
  esac
  if [[ $package != *.zip ]]; then
    expect_files "$prefix" bin/quickpick share/man/man1/quickpick.1.gz \
      share/doc/quickpick/README.md share/doc/quickpick/copyright share/doc/quickpick/changelog.gz
    program=$prefix/bin/quickpick
  fi
  got=$(printf '0\nx\n' | "${emulator[@]}" "$program" | od -An -tx1)
  [[ "$got" == "$expected" ]] || fail "the program from $package wrote$got"
  echo "$package: installs and runs"
  checked=$((checked + 1))
done
((checked > 0)) || fail "cpack made no package"
