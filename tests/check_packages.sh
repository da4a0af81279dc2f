#!/usr/bin/env bash
# Builds the packages of a configured and built tree, unpacks each into a
# scratch root and runs the program installed there on a fixed input: its
# output must be the built program's, byte for byte. Under cross-compiling,
# the emulator command runs the programs.
# Usage: check_packages.sh BUILD_DIR BUILT_PROGRAM [EMULATOR...]
set -euo pipefail
build=$1
built=$2
emulator=("${@:3}")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

fail() { echo "check_packages: $*" >&2; exit 1; }

cpack --config "$build/CPackConfig.cmake" -B "$scratch/packages" >/dev/null
expected=$(printf '0\nx\n' | "${emulator[@]}" "$built" | od -An -tx1)

checked=0
for package in "$scratch"/packages/*.deb "$scratch"/packages/*.tar.gz "$scratch"/packages/*.zip; do
  [[ -e "$package" ]] || continue
  root="$scratch/root.$checked"
  mkdir -p "$root"
  case $package in
    *.deb) dpkg -x "$package" "$root" ;;
    *) (cd "$root" && cmake -E tar xf "$package") ;;
  esac
  program=$(find "$root" -path '*/bin/quickpick*' -type f | head -n 1)
  [[ -n "$program" ]] || fail "$(basename "$package") holds no bin/quickpick"
  for doc in README.md LICENSE; do
    [[ -n $(find "$root" -path "*/doc/quickpick/$doc" -type f) ]] ||
      fail "$(basename "$package") lacks $doc"
  done
  if [[ $package != *.zip ]]; then
    [[ -n $(find "$root" -path '*/man1/quickpick.1' -type f) ]] ||
      fail "$(basename "$package") lacks the manual page"
  fi
  got=$(printf '0\nx\n' | "${emulator[@]}" "$program" | od -An -tx1)
  [[ "$got" == "$expected" ]] || fail "the program from $(basename "$package") wrote$got"
  echo "$(basename "$package"): installs and runs"
  checked=$((checked + 1))
done
((checked > 0)) || fail "cpack made no package"
