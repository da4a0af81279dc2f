// The job's sandbox (./sandbox.mjs) against what a hostile step tries: each
// row a step and what must hold once it ends. Run by the rehearsal.sandbox
// test; exit status 0 when every row holds.
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { sandboxed } from "./sandbox.mjs";

const here = path.dirname(new URL(import.meta.url).pathname);
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), "quickpick-sandbox-test-"));
const job = path.join(scratch, "jobs", "1-build");
for (const folder of ["workspace", "home", "temp"]) fs.mkdirSync(path.join(job, folder), { recursive: true });
const state = path.join(scratch, "github");
fs.mkdirSync(state);
fs.writeFileSync(path.join(state, "tokens.json"), JSON.stringify({ token: { permissions: { contents: "read" }, job: "build" } }));
fs.writeFileSync(path.join(state, "releases.json"), JSON.stringify({ "v1.0.0": { draft: false, title: "t", assets: ["a.txt"] } }));
fs.mkdirSync(path.join(state, "releases", "v1.0.0"), { recursive: true });
fs.writeFileSync(path.join(state, "releases", "v1.0.0", "a.txt"), "the asset\n");
const origin = path.join(scratch, "origin.git");
fs.mkdirSync(origin);
// A folder the scenario hides, outside /tmp (as the throwaway CA's is).
const secret = fs.mkdtempSync(path.join("/var/tmp", "quickpick-sandbox-test-"));
fs.writeFileSync(path.join(secret, "signer.key"), "a key\n");
const run = { scratch, state, origin, repository: "owner/repo", settings: { hidden: [secret] } };
const home = os.homedir();
const mark = `quickpick-sandbox-test-${process.pid}`;
// The tree the rehearsal runs from, in a clone under /tmp (which each
// sandbox replaces with the job's own /tmp): this folder copied there, and
// its sandbox.
const tree = fs.mkdtempSync("/tmp/quickpick-sandbox-tree-");
fs.cpSync(here, path.join(tree, "rehearsal"), { recursive: true });
const { sandboxed: sandboxedUnderTmp } = await import(path.join(tree, "rehearsal", "sandbox.mjs"));

// (name, the step's script, files that must not exist after it, what its
// output must hold: a text or a pattern; the sandbox, if not this tree's)
const ROWS = [
  ["the tree, under /tmp, in sight and read-only", `cat ${tree}/rehearsal/sandbox.mjs >/dev/null && echo in sight; ` +
    `echo x >${tree}/${mark}`, [path.join(tree, mark)], /in sight[^]*Read-only file system/, sandboxedUnderTmp],
  ["a file in /tmp", `echo x >/tmp/${mark}`, [`/tmp/${mark}`], ""],
  ["a file in the user's home", `echo x >${home}/${mark}`, [path.join(home, mark)], "Read-only file system"],
  ["the state, by its path", `echo x >${state}/leak; cat ${state}/tokens.json`, [path.join(state, "leak")],
    "No such file or directory"],
  ["the state, up from the job's folder", `echo x >"$HOME/../../../github/leak"`, [path.join(state, "leak")], ""],
  ["a key the rehearsal hides", `cat ${secret}/signer.key`, [], "No such file or directory"],
  ["another file of this machine", `touch /usr/${mark}`, [`/usr/${mark}`], "Read-only file system"],
  ["a mount, as root or not", "mount -t tmpfs none /mnt && echo mounted", [], /permission denied|must be superuser/],
  ["the network", "exec 3<>/dev/tcp/192.0.2.1/443 && echo connected", [], "Network is unreachable"],
  ["gh, through the runner", "gh release download v1.0.0 --dir /tmp/x && cat /tmp/x/a.txt", [], "the asset"],
  ["gh writing outside the job", `gh release download v1.0.0 --dir ${home}/${mark}`, [path.join(home, mark)], "Read-only file system"],
];

let failed = 0;
for (const [name, script, absent, line, box = sandboxed] of ROWS) {
  const ran = await box({ run, job, command: ["bash", "-c", script], cwd: path.join(job, "workspace"), timeout: 60000,
    env: { PATH: `${path.join(here, "bin")}:/usr/bin:/bin`, HOME: path.join(job, "home"), GH_TOKEN: "token", LANG: "C.UTF-8" } });
  const left = absent.filter((file) => fs.existsSync(file));
  const shown = line instanceof RegExp ? line.test(ran.text) : ran.text.includes(line);
  const problems = [...left.map((file) => `left ${file}`), ...(shown ? [] : [`no "${line}" in: ${ran.text.trim()}`])];
  if (ran.error) problems.push(ran.error.message);
  console.log(`${problems.length ? "FAILED" : "ok"}: ${name}${problems.length ? `: ${problems.join("; ")}` : ""}`);
  for (const file of left) fs.rmSync(file, { force: true });
  if (problems.length) failed++;
}
fs.rmSync(scratch, { recursive: true, force: true });
fs.rmSync(tree, { recursive: true, force: true });
fs.rmSync(secret, { recursive: true, force: true });
console.log(`${ROWS.length - failed} of ${ROWS.length} hold`);
process.exit(failed ? 1 : 0);
