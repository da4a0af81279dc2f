// The WebAssembly program with a host whose reads answer with more bytes
// than asked for, at once or through a Promise: the interface promises that
// the rest comes with later reads, none of it lost. Neither the page nor the
// node runner ever answers so, so only this host shows it.
//
// Usage: node oversized_read.js QUICKPICK_JS   (exit status 0 when it holds)
"use strict";
const assert = require("assert");
const createQuickpick = require(require("path").resolve(process.argv[2]));

const kPrompt = Buffer.from([0x89, 0xbd, 0x8c, 0xfb, 0x82, 0xc5, 0x82, 0xb7, 0x82, 0xa9, 0x3a]);
const kPause = Buffer.from("Please press any key.");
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
  assert.ok(output.subarray(0, kPrompt.length).equals(kPrompt), name + ": the prompt");
  assert.ok(output.subarray(output.length - kPause.length).equals(kPause), name + ": the pause request");
  const tickets = output.subarray(kPrompt.length, output.length - kPause.length).toString("latin1");
  assert.match(tickets, /^((\d\d ){5}\n){3}$/, name + ": three tickets");
  console.log("ok: " + name);
}

(async () => {
  await run("answered at once", (bytes) => bytes);
  await run("answered by a Promise", (bytes) => Promise.resolve(bytes));
})().catch((error) => {
  console.error(error.message);
  process.exitCode = 1;
});
