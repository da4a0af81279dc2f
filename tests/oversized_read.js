// The WebAssembly program with a host whose reads answer with more bytes
// than asked for, at once or through a Promise: the interface promises that
// the rest comes with later reads, none of it lost. Neither the page nor the
// node runner ever answers so, so only this host shows it.
//
// Usage: node oversized_read.js QUICKPICK_JS   (exit status 0 when it holds)
"use strict";
const assert = require("assert");
const createQuickpick = require(require("path").resolve(process.argv[2]));

// Far more than one read's capacity (16 KiB) of blanks before the count.
const kInput = Buffer.from(" ".repeat(40000) + "\n3\nx\n");

async function run(name, answer) {
  let given = false;
  const written = [];
  const host = {
    screen: false,
    read(capacity) {
      assert.ok(capacity < kInput.length, name + ": a read asks for all of the input");
      const bytes = given ? new Uint8Array(0) : new Uint8Array(kInput);  // all of it, once
      given = true;
      return answer(bytes);
    },
    write(bytes) {
      written.push(Buffer.from(bytes));
      return true;
    },
  };
  const program = await createQuickpick({ quickpickHost: host });
  const status = await program.ccall("main", "number", [], [], { async: true });
  const output = Buffer.concat(written);
  assert.strictEqual(status, 0, name);
  // Three tickets between the prompt and the pause request, none of the
  // count's line lost; the texts themselves are the black-box suite's to check.
  assert.match(output.toString("latin1"), /^[^\d\n]*((\d\d ){5}\n){3}[^\d\n]*$/, name + ": three tickets");
  console.log("ok: " + name);
}

(async () => {
  await run("answered at once", (bytes) => bytes);
  await run("answered by a Promise", (bytes) => Promise.resolve(bytes));
})().catch((error) => {
  console.error(error.message);
  process.exitCode = 1;
});
