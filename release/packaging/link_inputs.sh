#!/bin/sh
# Usage: link_inputs.sh RECORD COMMAND...
# Runs one command of a program's link rule. For the link itself (the one
# with -o: the rule's other commands clear and archive objects) it keeps the
# linker's own account of what it took in RECORD: its trace, asked for twice,
# lists every object file and each archive member it pulled in, as
# "(archive)member" from GNU ld or "archive(member)" from wasm-ld. Which
# third-party notices a download must carry is read from it.
record=$1
shift
for argument; do
  if [ "$argument" = -o ]; then
    "$@" -Wl,--trace,--trace >"$record.new" || exit
    exec mv "$record.new" "$record"
  fi
done
exec "$@"
