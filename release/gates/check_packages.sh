#!/usr/bin/env bash
# Builds the packages of a configured and built tree, unpacks each into a
# scratch root, checks its layout and runs the program installed there on a
# fixed input: its output must be the built program's, byte for byte. The
# .deb must also pass lintian with nothing to report, informational and pedantic tags
# included, and its program hardening-check. A tarball's program is static:
# it must also run in an otherwise empty root (chroot as root, or a user
# namespace), where no C library exists. Under cross-compiling, the emulator
# command runs the programs; in the empty root, its static build does.
# Exits 77 (skipped) if everything ran but the empty root could not be made.
#
# With --files, it checks packages already made (a release's), each program
# run under the emulator its architecture needs (qemu-user's static build for
# arm64); the .exe is not run (that needs wine) but its resources and header
# are checked against RESOURCE_STRINGS (the file the Windows build writes),
# and the count 0 must give the dialogue's fixed bytes.
# Usage: check_packages.sh BUILD_DIR BUILT_PROGRAM VERSION [EMULATOR...]
#        check_packages.sh --files VERSION RESOURCE_STRINGS PACKAGE...
set -euo pipefail
here=$(dirname "$0")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/packages"
if [[ $1 == --files ]]; then
  version=$2
  source "$3"  # description, description_ja, copyright
  cp -- "${@:4}" "$scratch/packages/"
  # The prompt, the error message (Shift_JIS) and the pause request: what the
  # count 0 gives on any build.
  expected=$(cd "$here/../../tests" && python3 -c 'import sys, program_texts as t
sys.stdout.buffer.write((t.PROMPT + t.ERROR + t.PAUSE).encode("cp932"))' | od -An -tx1)
  built=""
else
  build=$1
  built=$2
  version=$3
  emulator=("${@:4}")
  cpack --config "$build/CPackConfig.cmake" -B "$scratch/packages" >/dev/null
  expected=$(printf '0\nx\n' | "${emulator[@]}" "$built" | od -An -tx1)
fi

fail() { echo "check_packages: $*" >&2; exit 1; }

# Fails unless every path under the root exists as a file.
expect_files() {
  local root=$1 path
  for path in "${@:2}"; do
    [[ -f "$root/$path" ]] || fail "$package lacks $path; it holds: $(cd "$root" && find . -type f)"
  done
}

skipped=""

# Runs the static program of a tarball with nothing else in its root (but
# the emulator's own static build): the count 0 byte for byte, then three
# tickets, each five distinct numbers from 01 to 31 in ascending order.
check_in_empty_root() {
  local program=$1 empty=$scratch/empty.$checked jail=() run=(/quickpick)
  file -L "$program" | grep -q 'static' || fail "the program in $package is not linked statically"
  mkdir "$empty"
  cp "$program" "$empty/quickpick"
  if ((${#emulator[@]})); then
    local static_emulator
    static_emulator=$(command -v "$(basename "${emulator[-1]%-static}")-static") ||
      fail "no static build of ${emulator[0]} to run in the empty root"
    cp "$static_emulator" "$empty/emulator"
    run=(/emulator /quickpick)
  fi
  if ((EUID == 0)) && chroot "$empty" "${run[@]}" </dev/null >/dev/null 2>&1; then
    jail=(chroot "$empty")
  elif unshare --map-root-user --root="$empty" "${run[@]}" </dev/null >/dev/null 2>&1; then
    jail=(unshare --map-root-user --root="$empty")
  else
    skipped="no empty root: neither chroot (needs root) nor a user namespace works here"
    echo "$package: skipped the empty root: $skipped"
    return
  fi
  got=$(printf '0\nx\n' | "${jail[@]}" "${run[@]}" | od -An -tx1)
  [[ "$got" == "$expected" ]] || fail "in an empty root, the program from $package wrote$got"
  # tail: past the 11 bytes of the prompt, which the first ticket follows.
  valid=$(printf '3\nx\n' | "${jail[@]}" "${run[@]}" | tail -c +12 | LC_ALL=C awk '
    /^[0-3][0-9] [0-3][0-9] [0-3][0-9] [0-3][0-9] [0-3][0-9] $/ {
      ok = 1
      for (i = 1; i <= 5; i++) if ($i < 1 || $i > 31 || (i > 1 && $i <= $(i - 1))) ok = 0
      n += ok
    }
    END { print n + 0 }')
  [[ "$valid" == 3 ]] || fail "in an empty root, the program from $package drew $valid valid tickets of 3"
  echo "$package: runs in an empty root"
}

checked=0
for path in "$scratch"/packages/*.deb "$scratch"/packages/*.tar.gz "$scratch"/packages/*.zip; do
  [[ -e "$path" ]] || continue
  package=$(basename "$path")
  if [[ -z $built ]]; then  # --files: the emulator this package's programs need
    case $package in
      *_arm64.deb) emulator=(env QEMU_LD_PREFIX=/usr/aarch64-linux-gnu qemu-aarch64-static) ;;
      *-aarch64.tar.gz) emulator=(qemu-aarch64-static) ;;
      *) emulator=() ;;
    esac
  fi
  root="$scratch/root.$checked"
  mkdir -p "$root"
  case $package in
    *.deb)
      dpkg -x "$path" "$root"
      prefix=$root/usr
      # The C library the READMEs tell a user the package needs is the one
      # it asks for.
      needs=$(dpkg-deb -f "$path" Depends | sed -n 's/.*libc6 (>= \([0-9.]*\)).*/\1/p')
      [[ -n $needs ]] || fail "$package depends on no libc6 version"
      grep -q "GNU C library $needs or later" "$here/../../README.md" ||
        fail "README.md does not say that $package needs the GNU C library $needs"
      grep -q "GNU C ライブラリ $needs 以降" "$here/../../README.ja.md" ||
        fail "README.ja.md does not say that $package needs the GNU C library $needs"
      # lintian says it runs as root on its error stream; tags go to the output.
      tags=$(lintian -I --pedantic "$path" 2>/dev/null) || fail "lintian failed on $package: $tags"
      [[ -z "$tags" ]] || fail "lintian reports on $package:"$'\n'"$tags"
      # Every check but two, whose absence here is not a lack of hardening
      # (both are compiled in):
      # - control-flow protection: Debian 12's C library start files lack
      #   its mark, so no program linked there carries it (/bin/ls fails too);
      # - fortify: every call it could guard is proven in bounds at compile
      #   time, so no checked variant is linked (doc/lintian-overrides).
      hardening=$(hardening-check --nocfprotection --nofortify "$root/usr/bin/quickpick") ||
        fail "hardening-check on $package:"$'\n'"$hardening"
      # Nothing of the C++ runtime, linked in or needed: the C library alone
      # (on arm64 also its dynamic loader, which holds the stack guard).
      needed=$(readelf -d "$root/usr/bin/quickpick" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' |
        grep -vx -e libc.so.6 -e 'ld-linux-[a-z0-9_-]*.so.[0-9]') || true
      [[ -z $needed ]] || fail "the program in $package needs: $needed"
      ;;
    *.tar.gz)
      (cd "$root" && cmake -E tar xf "$path")
      prefix=$root/${package%.tar.gz}
      check_in_empty_root "$prefix/bin/quickpick"
      ;;
    *.zip)
      (cd "$root" && cmake -E tar xf "$path")
      folder=quickpick-$version-win64
      [[ "$(ls "$root")" == "$folder" ]] || fail "$package unpacks to $(ls "$root"), not $folder"
      expect_files "$root/$folder" quickpick.exe README.txt README.ja.txt LICENSE.txt
      # What Notepad reads and no more: no Markdown, whose images the zip
      # does not carry.
      [[ -z $(cd "$root/$folder" && find . -name '*.md') ]] || fail "$package holds Markdown"
      # Notepad's way to know UTF-8 in every version: a byte order mark; and
      # Windows line ends throughout.
      for readme in "$root/$folder"/README.txt "$root/$folder"/README.ja.txt; do
        name=$(basename "$readme")
        [[ $(head -c 3 "$readme" | od -An -tx1) == " ef bb bf" ]] || fail "$name has no byte order mark"
        [[ $(grep -c $'\r$' "$readme") == $(wc -l <"$readme") ]] || fail "$name has a line without CR LF"
        iconv -f UTF-8 -t UTF-16 "$readme" >/dev/null || fail "$name is not UTF-8"
      done
      program=$root/$folder/quickpick.exe
      if [[ -z $built ]]; then
        "$here/check_resources.sh" "$program" "$version" "$description" "$description_ja" "$copyright" \
          x86_64-w64-mingw32-objdump
        echo "$package: its program's resources and header"
        checked=$((checked + 1))
        continue
      fi
      ;;
  esac
  if [[ $package != *.zip ]]; then
    expect_files "$prefix" bin/quickpick share/man/man1/quickpick.1.gz share/man/ja/man1/quickpick.1.gz \
      share/doc/quickpick/README share/doc/quickpick/NEWS share/doc/quickpick/changelog.gz
    # Plain text alone, as Debian keeps /usr/share/doc: no Markdown, whose
    # images the package does not carry.
    [[ -z $(find "$prefix/share/doc" -name '*.md') ]] || fail "$package holds Markdown"
    # The licence: Debian's copyright file in the .deb, the plain one elsewhere.
    if [[ $package == *.deb ]]; then
      expect_files "$prefix" share/doc/quickpick/copyright
      [[ ! -e $prefix/share/doc/quickpick/LICENSE ]] || fail "$package holds a second licence file"
    else
      expect_files "$prefix" share/doc/quickpick/LICENSE
      [[ ! -e $prefix/share/doc/quickpick/copyright && ! -e $prefix/share/lintian ]] ||
        fail "$package holds Debian's own files"
    fi
    # man finds the Japanese page for a Japanese locale, the English one otherwise.
    for language in ja en; do
      page=$(MANPATH=$prefix/share/man man -L "$language" -w quickpick) ||
        fail "man -L $language finds no page in $package"
      [[ $page == "$prefix/share/man/$([[ $language == ja ]] && echo ja/)man1/quickpick.1.gz" ]] ||
        fail "man -L $language finds $page in $package"
    done
    zcat "$prefix/share/man/ja/man1/quickpick.1.gz" | grep -q '^\.SH 名前$' ||
      fail "the Japanese manual page in $package is not the Japanese one"
    program=$prefix/bin/quickpick
  fi
  got=$(printf '0\nx\n' | "${emulator[@]}" "$program" | od -An -tx1)
  [[ "$got" == "$expected" ]] || fail "the program from $package wrote$got"
  echo "$package: installs and runs"
  checked=$((checked + 1))
done
((checked > 0)) || fail "cpack made no package"
[[ -z "$skipped" ]] || exit 77
