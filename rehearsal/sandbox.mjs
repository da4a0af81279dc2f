// A job's step in a sandbox of its own (bubblewrap), as a runner is a
// machine of its own: the job's folder (workspace, home, temp) and a /tmp of
// its own writable, the rest of this machine read-only, no network, and the
// rehearsal's scratch folder (its state: releases, tokens, attestations,
// artifacts, other jobs) out of sight. A write anywhere else fails as on a
// read-only file system.
//
// The state is reached only through `gh`: inside, ./bin/gh sends its words
// over a socket to the runner, which runs ./bin/gh itself in a sandbox of
// its own with the state and the job's folder writable and nothing else
// (so a `--dir` or a file it names cannot reach past the job). The release
// cache (QUICKPICK_RELEASE_CACHE) is seen through an overlay: a step reads
// the releases made before and writes into a layer of its own, from which
// only a new release made with a signature is kept once the step ends (the
// release it is judged against is made before any job runs, outside). The
// npm cache's writes are thrown away.
import fs from "node:fs";
import net from "node:net";
import path from "node:path";
import { spawn } from "node:child_process";

const here = path.dirname(new URL(import.meta.url).pathname);
// The tree the rehearsal runs from, which its scenarios' wrappers and the
// stand-ins read: in sight, read-only, wherever it is (under /tmp too,
// which each sandbox replaces with the job's own).
const tree = path.dirname(here);
const SOCKET_INSIDE = "/dev/quickpick-rehearsal-gh";  // in the sandbox's own /dev
const KEPT = /^[0-9a-f]{40}-signed-[0-9a-f]{64}$/;
let count = 0;

// The job's /tmp is its folder's tmp, the same for its steps and for gh
// (the job's folder, bound at its own path after it, leaves its mount point
// there).
function bwrap(job, binds, cwd) {
  fs.mkdirSync(path.join(job, "tmp"), { recursive: true });
  // No capability inside, root's neither (a step run as root could
  // otherwise mount over what is read-only), but root's chroot: the release's
  // check of a static program runs it in an empty root, by chroot as root or
  // in a user namespace of its own otherwise. A chroot moves no mount.
  const chroot = process.getuid() === 0 ? ["--cap-add", "CAP_SYS_CHROOT"] : [];
  return ["bwrap", "--die-with-parent", "--new-session", "--unshare-all", "--cap-drop", "ALL", ...chroot,
    "--ro-bind", "/", "/", "--dev", "/dev",
    "--proc", "/proc", "--tmpfs", "/dev/shm", "--bind", path.join(job, "tmp"), "/tmp", ...binds, "--chdir", cwd];
}

// Folders the sandbox hides: the scratch folder, this machine's temporary
// folder when it is not /tmp (or lies in the tree), and those the scenario names
// (run.settings.hidden: the throwaway CA's keys, which stand for the
// signing service's, out of any job's reach).
function hidden(run) {
  return [run.scratch, process.env.TMPDIR, ...(run.settings?.hidden ?? [])]
    .filter((f) => f && fs.existsSync(f) && f !== "/tmp" && (!f.startsWith("/tmp/") || f.startsWith(tree + path.sep)))
    .flatMap((f) => ["--tmpfs", f]);
}

// Runs COMMAND (words) in the sandbox of the job whose folder is JOB, for
// RUN (the runner's Run); resolves to {status, text, timedOut}.
export async function sandboxed({ run, job, command, cwd, env, timeout }) {
  const n = ++count;
  const socket = path.join(run.scratch, `gh-${n}.sock`);
  const server = net.createServer({ allowHalfOpen: true }, (connection) => serveGh(run, job, connection));
  await new Promise((resolve) => server.listen(socket, resolve));
  const binds = ["--ro-bind", tree, tree, ...hidden(run), "--bind", job, job];
  const inner = { ...env, QUICKPICK_REHEARSAL_GH: SOCKET_INSIDE };
  delete inner.QUICKPICK_REHEARSAL_STATE;
  for (const name of ["SSL_CERT_FILE"]) {
    if (env[name] && fs.existsSync(env[name])) binds.push("--ro-bind", env[name], env[name]);
  }
  const overlays = [];
  const cache = env.QUICKPICK_RELEASE_CACHE;
  if (cache && fs.existsSync(cache)) {
    const layer = path.join(run.scratch, "overlays", String(n));
    for (const part of ["upper", "work"]) fs.mkdirSync(path.join(layer, part), { recursive: true });
    binds.push("--overlay-src", cache, "--overlay", path.join(layer, "upper"), path.join(layer, "work"), cache);
    overlays.push({ cache, upper: path.join(layer, "upper") });
  }
  if (env.npm_config_cache && fs.existsSync(env.npm_config_cache)) binds.push("--overlay-src", env.npm_config_cache, "--tmp-overlay", env.npm_config_cache);
  try {
    return await spawned([...bwrap(job, binds, cwd), "--ro-bind", socket, SOCKET_INSIDE, "--", ...command], inner, timeout);
  } finally {
    server.close();
    fs.rmSync(socket, { force: true });
    for (const { cache: into, upper } of overlays) keep(upper, into);
  }
}

// A release made with a signature, new to the cache, is kept; anything else
// a step wrote there goes with its layer.
function keep(upper, cache) {
  for (const entry of fs.readdirSync(upper)) {
    const from = path.join(upper, entry);
    if (!KEPT.test(entry) || fs.existsSync(path.join(cache, entry)) || !fs.lstatSync(from).isDirectory()) continue;
    if (!fs.existsSync(path.join(from, "SHA256SUMS"))) continue;
    const partial = path.join(cache, `.${entry}.${process.pid}`);
    fs.cpSync(from, partial, { recursive: true, verbatimSymlinks: true });
    try {
      fs.renameSync(partial, path.join(cache, entry));
    } catch {
      fs.rmSync(partial, { recursive: true, force: true });
    }
  }
  fs.rmSync(path.dirname(upper), { recursive: true, force: true });
}

function spawned(words, env, timeout) {
  return new Promise((resolve) => {
    const child = spawn(words[0], words.slice(1), { env, stdio: ["ignore", "pipe", "pipe"], timeout: Math.max(timeout, 1000) });
    const chunks = [], out = [], err = [];
    let size = 0;
    const take = (into) => (chunk) => {
      if (size < 1 << 28) chunks.push(chunk), into.push(chunk);
      size += chunk.length;
    };
    child.stdout.on("data", take(out));
    child.stderr.on("data", take(err));
    const text = (parts) => Buffer.concat(parts).toString("utf8");
    child.on("error", (error) => resolve({ status: null, text: "", error }));
    child.on("close", (status, signal) => resolve({ status, text: text(chunks), stdout: text(out), stderr: text(err),
      timedOut: signal === "SIGTERM" && child.killed }));
  });
}

// One request from the gh inside: a JSON line {argv, cwd, token, ghToken};
// the answer a JSON line {status, stdout, stderr}. gh runs with the job's folder and
// the state writable, the repository's bare clone readable (for
// --verify-tag), and the environment it needs alone.
function serveGh(run, job, connection) {
  let input = "";
  connection.on("data", async (chunk) => {
    input += chunk;
    if (!input.includes("\n")) return;
    connection.pause();
    let answer;
    try {
      const request = JSON.parse(input.slice(0, input.indexOf("\n")));
      if (!Array.isArray(request.argv) || !request.argv.every((w) => typeof w === "string")) throw new Error("argv");
      const cwd = typeof request.cwd === "string" && path.resolve(request.cwd).startsWith(job + path.sep) ? path.resolve(request.cwd) : job;
      const env = { PATH: "/usr/bin:/bin", LANG: "C.UTF-8", HOME: path.join(job, "home"), GITHUB_REPOSITORY: run.repository,
        QUICKPICK_REHEARSAL_STATE: run.state };
      for (const [from, to] of [["ghToken", "GH_TOKEN"], ["token", "GITHUB_TOKEN"]]) {
        if (typeof request[from] === "string" && request[from]) env[to] = request[from];
      }
      const binds = ["--ro-bind", tree, tree, ...hidden(run), "--bind", job, job, "--bind", run.state, run.state,
        "--ro-bind", run.origin, run.origin];
      const ran = await spawned([...bwrap(job, binds, fs.existsSync(cwd) ? cwd : job), "--", "/usr/bin/python3", path.join(here, "bin/gh"),
        ...request.argv], env, 10 * 60 * 1000);
      answer = { status: ran.status ?? 1, stdout: ran.stdout ?? "", stderr: ran.stderr ?? "" };
    } catch (error) {
      answer = { status: 1, stdout: "", stderr: `gh: the rehearsal could not read the request: ${error.message}\n` };
    }
    connection.end(JSON.stringify(answer) + "\n");
  });
  connection.on("error", () => {});
}
