// Stand-ins for the actions the workflows use, each doing on local folders
// what the action does at the commit the workflows pin, read from its source
// there (action.yml, and the code that reads each input): every input it
// declares is honoured or refused by name, and every rule it applies to an
// input (a name's characters, inputs that exclude each other, a boolean's
// spellings) is applied. An action at another commit, or another action, has
// none: the rehearsal cannot tell what it would do, and stops.
//
// A stand-in runs outside the job's sandbox, so it reads and writes only
// what a step of that job could: it writes only into the job's workspace,
// home and temp folders (anything else fails as on a read-only file
// system), and reads nothing of the rehearsal's own state.
//
// Owner and repository are matched as GitHub resolves them, whatever their
// case (Actions/checkout is actions/checkout); the commit exactly.
import crypto from "node:crypto";
import fs from "node:fs";
import path from "node:path";
import { execFileSync } from "node:child_process";
import { RehearsalError } from "./workflow.mjs";

const sha256 = (file) => crypto.createHash("sha256").update(fs.readFileSync(file)).digest("hex");

function git(args, cwd, env = {}) {
  return execFileSync("git", args, { cwd, encoding: "utf8", env: { ...process.env, ...env, GIT_CONFIG_NOSYSTEM: "1" },
    stdio: ["ignore", "pipe", "pipe"] });
}

// The token's permissions: the job's own, or those tokens.json gives another
// token a workflow passes (a maintainer's secret).
function tokenPermissions(context, token) {
  if (!token || token === context.github.token) return context.permissions;
  const tokens = JSON.parse(fs.readFileSync(path.join(context.run.state, "tokens.json"), "utf8"));
  if (!tokens[token]) throw new Error("Bad credentials");
  return tokens[token].permissions;
}

function needs(context, scope, level, what, token) {
  const have = tokenPermissions(context, token)[scope] ?? "none";
  if (level === "write" ? have !== "write" : have === "none") {
    throw new Error(`${what} needs ${scope}: ${level}, which job ${context.job} does not have`);
  }
}

// ---- inputs, as @actions/core reads them ------------------------------------
// An input the step does not give takes the action.yml default; a given one
// is trimmed (core.getInput).
function input(context, name, fallback = "") {
  return (name in context.inputs ? context.inputs[name] : fallback).trim();
}

// core.getBooleanInput: the YAML 1.2 core schema's six spellings, nothing else.
function boolean(context, name, fallback) {
  const value = input(context, name, fallback);
  if (["true", "True", "TRUE"].includes(value)) return true;
  if (["false", "False", "FALSE"].includes(value)) return false;
  throw new Error(`the input ${name} is not one of the core schema's six spellings of true and false`);
}

function notStoodInFor(context, what) {
  return new RehearsalError(`job ${context.job}: ${context.uses}: ${what}, which the rehearsal does not stand in for`);
}

// ---- the job's folders --------------------------------------------------------
function roots(context) {
  const where = path.dirname(context.workspace);
  return ["workspace", "home", "temp", "tmp"].filter((name) => fs.existsSync(path.join(where, name)))
    .map((name) => fs.realpathSync(path.join(where, name)));
}

const inside = (file, folder) => file === folder || file.startsWith(folder + path.sep);

// NAME (relative to the workspace) as the job's steps see it: their /tmp is
// the job's folder's tmp.
function jobPath(context, name) {
  const full = path.resolve(context.workspace, name);
  const where = path.dirname(context.workspace);
  if (!inside(full, where) && inside(full, "/tmp")) return path.join(where, "tmp", path.relative("/tmp", full));
  return full;
}

// TARGET as a step could write it: its nearest existing ancestor, links
// resolved, must be in the job's folders.
function writable(context, target) {
  let existing = path.resolve(target);
  const rest = [];
  while (!fs.existsSync(existing)) {
    rest.unshift(path.basename(existing));
    existing = path.dirname(existing);
  }
  const real = path.join(fs.realpathSync(existing), ...rest);
  if (!roots(context).some((root) => inside(real, root))) throw new Error(`EROFS: read-only file system, open '${target}'`);
  return real;
}

// FILE as a step could read it: anything on the machine but the rehearsal's
// scratch folder (the state, other jobs) and this machine's temporary
// folders, which the sandbox hides, unless it is in the job's own folders.
function readable(context, file) {
  const real = fs.realpathSync(file);
  if (roots(context).some((root) => inside(real, root))) return real;
  const hidden = [context.run.scratch, "/tmp", "/dev/shm", process.env.TMPDIR].filter(Boolean).map((f) => fs.realpathSync(f));
  if (hidden.some((folder) => inside(real, folder))) throw new Error(`ENOENT: no such file or directory, stat '${file}'`);
  return real;
}

function copyInto(context, from, names, to) {
  for (const name of names) {
    const target = writable(context, path.join(to, name));
    fs.mkdirSync(path.dirname(target), { recursive: true });
    fs.copyFileSync(path.join(from, name), writable(context, target));
  }
}

// Every file under FOLDER (its path relative to it), links followed (a
// folder once), hidden ones (a name beginning with a dot, at any depth) left
// out unless HIDDEN.
function filesUnder(folder, hidden = true) {
  const found = [];
  const seen = new Set();
  const walk = (relative) => {
    const real = fs.realpathSync(path.join(folder, relative));
    if (seen.has(real)) return;
    seen.add(real);
    for (const entry of fs.readdirSync(path.join(folder, relative), { withFileTypes: true })) {
      if (!hidden && entry.name.startsWith(".")) continue;
      const name = path.join(relative, entry.name);
      const stat = fs.statSync(path.join(folder, name), { throwIfNoEntry: false });
      if (stat?.isDirectory()) walk(name);
      else if (stat) found.push(name);
    }
  };
  walk("");
  return found.sort();
}

// ---- paths as @actions/glob takes them ------------------------------------------
// One pattern a line; `*` and `?` within a segment; a folder matches every
// file under it (implicit descendants); links followed; hidden entries
// skipped at any depth when EXCLUDE_HIDDEN. Returns the files and the search
// paths (each pattern's part before its first wildcard, none under another).
function glob(context, spec, excludeHidden) {
  const files = new Set();
  const searchPaths = [];
  for (const line of spec.split("\n").map((l) => l.trim()).filter((l) => l && !l.startsWith("#"))) {
    if (line.startsWith("!") || line.includes("**") || /[[\]{}]/.test(line) || line.startsWith("~")) {
      throw notStoodInFor(context, `the pattern ${line} (an exclusion, **, a class or ~)`);
    }
    const full = jobPath(context, line);
    const segments = full.split(path.sep).slice(1);
    const first = segments.findIndex((s) => /[*?]/.test(s));
    const search = first < 0 ? full : path.join(path.sep, ...segments.slice(0, first));
    searchPaths.push(search);
    const rest = first < 0 ? [] : segments.slice(first).map((s) =>
      new RegExp(`^${s.replace(/[.+^${}()|\\]/g, "\\$&").replaceAll("*", ".*").replaceAll("?", ".")}$`));
    const hiddenName = (name) => excludeHidden && name.startsWith(".");
    const visit = (at, depth) => {
      if (!fs.existsSync(at) || hiddenName(path.basename(at))) return;
      readable(context, at);
      const folder = fs.statSync(at).isDirectory();
      if (depth === rest.length) {
        if (folder) for (const name of filesUnder(at, !excludeHidden)) files.add(path.join(at, name));
        else files.add(at);
        return;
      }
      if (!folder) return;
      for (const name of fs.readdirSync(at).sort()) if (rest[depth].test(name)) visit(path.join(at, name), depth + 1);
    };
    visit(search, 0);
  }
  const unique = [...new Set(searchPaths)];
  return { files: [...files].sort(), searchPaths: unique.filter((p) => !unique.some((q) => q !== p && inside(p, q))) };
}

// upload-artifact's root: with several search paths their least common
// ancestor; one file named alone, its folder; else the one search path.
function uploadRoot(files, searchPaths) {
  if (searchPaths.length > 1) {
    const split = searchPaths.map((p) => path.normalize(p).split(path.sep));
    const common = [];
    for (let k = 0; k < Math.min(...split.map((s) => s.length)) && split.every((s) => s[k] === split[0][k]); k++) common.push(split[0][k]);
    return path.join(path.sep, ...common);
  }
  if (files.length === 1 && searchPaths[0] === files[0]) return path.dirname(files[0]);
  return searchPaths[0];
}

// ---- the run's artifacts ---------------------------------------------------------
// state/artifacts/RUN/ids.json maps each artifact's id to {name, pages} (null
// once deleted); its files are in state/artifacts/RUN/ID: a name never
// chooses a path.
function artifactStore(context) {
  return path.join(context.run.state, "artifacts", context.github.run_id);
}

function readIds(store) {
  const file = path.join(store, "ids.json");
  return fs.existsSync(file) ? JSON.parse(fs.readFileSync(file, "utf8")) : {};
}

function liveArtifacts(store) {
  return Object.entries(readIds(store)).filter(([, a]) => a).map(([id, a]) => ({ id, ...a, folder: path.join(store, id) }));
}

// The folder holding the run's artifact NAME, or undefined.
function artifactFolder(store, name) {
  return liveArtifacts(store).find((artifact) => artifact.name === name)?.folder;
}

// @actions/artifact's rules for a name and for each file's path in it.
const PATH_CHARACTERS = ['"', ":", "<", ">", "|", "*", "?", "\r", "\n"];
function validateName(name) {
  if (!name) throw new Error("Provided artifact name input during validation is empty");
  const bad = [...PATH_CHARACTERS, "\\", "/"].find((c) => name.includes(c));
  if (bad) throw new Error(`The artifact name is not valid: ${JSON.stringify(name)}. Contains the following character: ${JSON.stringify(bad)}`);
}
function validatePath(name) {
  const bad = PATH_CHARACTERS.find((c) => name.includes(c));
  if (bad) throw new Error(`The path for one of the files in artifact is not valid: ${JSON.stringify(name)}. Contains the following character: ${JSON.stringify(bad)}`);
}

// A new artifact NAME of FILES (relative to ROOT); with OVERWRITE the one of
// that name goes first, without it an existing one is refused, as the
// service refuses it.
function createArtifact(context, name, root, files, { overwrite = false, pages = false } = {}) {
  validateName(name);
  if (!fs.existsSync(root) || !fs.statSync(root).isDirectory()) throw new Error(`The provided rootDirectory ${root} is not a valid directory`);
  const relative = files.map((file) => {
    if (!inside(file, root)) throw new Error(`The rootDirectory: ${root} is not a parent directory of the file: ${file}`);
    const name = file.slice(root.length).replace(/^\/+/, "");
    validatePath(name);
    return name;
  });
  const store = artifactStore(context);
  fs.mkdirSync(store, { recursive: true });
  const ids = readIds(store);
  const existing = Object.entries(ids).find(([, a]) => a?.name === name);
  if (existing && !overwrite) throw new Error(`Failed to CreateArtifact: (409) Conflict: an artifact with this name already exists on the workflow run`);
  if (existing) {
    fs.rmSync(path.join(store, existing[0]), { recursive: true, force: true });
    ids[existing[0]] = null;
  }
  const id = String(1000 + Object.keys(ids).length);
  const into = path.join(store, id);
  relative.forEach((name, k) => {
    fs.mkdirSync(path.dirname(path.join(into, name)), { recursive: true });
    fs.copyFileSync(readable(context, files[k]), path.join(into, name));
  });
  ids[id] = { name, pages };
  fs.writeFileSync(path.join(store, "ids.json"), JSON.stringify(ids));
  context.run.hooks.uploaded?.(name, into);
  return { id, into };
}

// ---- the stand-ins ------------------------------------------------------------
const checkout = {
  inputs: ["repository", "ref", "token", "ssh-key", "ssh-known-hosts", "ssh-strict", "ssh-user", "persist-credentials",
    "path", "clean", "filter", "sparse-checkout", "sparse-checkout-cone-mode", "fetch-depth", "fetch-tags",
    "show-progress", "lfs", "submodules", "set-safe-directory", "github-server-url"],
  // The event's commit, or `ref`; fetch-depth 1 by default (0 or less, or
  // not a number: every branch and tag), a tag ref fetched as that tag; with
  // persist-credentials (the default) the token stays in .git/config, where
  // any later step finds it.
  async run(context) {
    const { run } = context;
    const token = input(context, "token", context.github.token);
    needs(context, "contents", "read", "actions/checkout", token);
    const repository = input(context, "repository", run.repository);
    if (repository.toLowerCase() !== run.repository.toLowerCase()) {
      throw new RehearsalError(`job ${context.job} checks out ${repository}: the rehearsal has only ${run.repository}, and cannot tell what another repository holds`);
    }
    for (const [name, fallback] of [["ssh-key", ""], ["filter", ""], ["sparse-checkout", ""], ["lfs", "false"], ["submodules", "false"]]) {
      const value = input(context, name, fallback);
      if (value.toUpperCase() !== fallback.toUpperCase()) throw notStoodInFor(context, `${name}: ${value}`);
    }
    const server = input(context, "github-server-url");
    if (server && server !== "https://github.com") throw notStoodInFor(context, `github-server-url: ${server}`);
    const where = path.resolve(context.workspace, input(context, "path", "."));
    if (!inside(where, context.workspace)) throw new Error(`Repository path '${where}' is not under '${context.workspace}'`);
    // Whatever a step left there goes (its .git/config could name commands
    // for git to run here).
    writable(context, where);
    if (fs.existsSync(where)) for (const entry of fs.readdirSync(where)) fs.rmSync(path.join(where, entry), { recursive: true, force: true });
    fs.mkdirSync(where, { recursive: true });
    git(["init", "-q", where], context.workspace);
    git(["remote", "add", "origin", `file://${run.origin}`], where);
    let ref = input(context, "ref"), commit = "";
    if (!ref) {
      ({ ref } = context.github);
      commit = context.github.sha;
      if (!ref.startsWith("refs/")) ref = `refs/heads/${ref}`;
    } else if (/^[0-9a-fA-F]{40}$/.test(ref)) {
      [commit, ref] = [ref, ""];
    }
    let depth = Math.floor(Number(input(context, "fetch-depth", "1")));
    if (Number.isNaN(depth) || depth < 0) depth = 0;
    const tags = input(context, "fetch-tags", "false").toUpperCase() === "TRUE";
    const upper = ref.toUpperCase();
    const branch = upper.startsWith("REFS/HEADS/") ? ref.slice("refs/heads/".length) : "";
    let specs;
    if (commit) specs = branch ? [`+${commit}:refs/remotes/origin/${branch}`] : upper.startsWith("REFS/TAGS/") ? [`+${commit}:${ref}`] : [commit];
    else if (!upper.startsWith("REFS/")) specs = [`+refs/heads/${ref}*:refs/remotes/origin/${ref}*`, `+refs/tags/${ref}*:refs/tags/${ref}*`];
    else specs = [`+${ref}:${branch ? `refs/remotes/origin/${branch}` : ref}`];
    if (depth === 0) {
      git(["fetch", "-q", "--prune", "--no-recurse-submodules", "origin", "+refs/heads/*:refs/remotes/origin/*", "+refs/tags/*:refs/tags/*"], where);
      const present = commit ? spawnOk(["cat-file", "-e", `${commit}^{commit}`], where) : false;
      if (!present) git(["fetch", "-q", "origin", ...specs], where);
    } else {
      git(["fetch", "-q", ...(tags ? [] : ["--no-tags"]), `--depth=${depth}`, "origin", ...specs], where);
    }
    if (branch) git(["checkout", "-q", "--force", "-B", branch, `refs/remotes/origin/${branch}`], where);
    else if (upper.startsWith("REFS/TAGS/") || commit) git(["checkout", "-q", "--force", upper.startsWith("REFS/TAGS/") ? ref : commit], where);
    else if (spawnOk(["rev-parse", "--verify", "-q", `refs/remotes/origin/${ref}`], where)) git(["checkout", "-q", "--force", "-B", ref, `refs/remotes/origin/${ref}`], where);
    else git(["checkout", "-q", "--force", `refs/tags/${ref}`], where);
    if (input(context, "persist-credentials", "true").toUpperCase() === "TRUE") {
      const basic = Buffer.from(`x-access-token:${token}`).toString("base64");
      git(["config", "--local", "http.https://github.com/.extraheader", `AUTHORIZATION: basic ${basic}`], where);
      context.say(`the job's token is kept in ${path.relative(context.workspace, where) || "."}/.git/config`);
    }
    const head = git(["rev-parse", "HEAD"], where).trim();
    context.run.hooks.checkedOut?.(where, head);
    context.say(`checked out ${head} (${ref || commit}${depth ? `, depth ${depth}` : ", every branch and tag"})`);
  },
};

function spawnOk(args, cwd) {
  try {
    git(args, cwd);
    return true;
  } catch {
    return false;
  }
}

const NO_FILES = { warn: "warn", error: "error", ignore: "ignore" };

const uploadArtifact = {
  inputs: ["name", "path", "if-no-files-found", "retention-days", "compression-level", "overwrite", "include-hidden-files"],
  async run(context) {
    const name = input(context, "name", "artifact");
    const spec = input(context, "path");
    if (!spec) throw new Error("Input required and not supplied: path");
    const overwrite = boolean(context, "overwrite", "false");
    const hidden = boolean(context, "include-hidden-files", "false");
    const how = input(context, "if-no-files-found", "warn");
    if (!NO_FILES[how]) throw new Error(`Unrecognized if-no-files-found input. Provided: ${how}. Available options: warn,error,ignore`);
    const retention = input(context, "retention-days");
    if (retention && Number.isNaN(parseInt(retention, 10))) throw new Error("Invalid retention-days");
    const level = input(context, "compression-level", "6");
    if (Number.isNaN(parseInt(level, 10))) throw new Error("Invalid compression-level");
    if (parseInt(level, 10) < 0 || parseInt(level, 10) > 9) throw new Error("Invalid compression-level. Valid values are 0-9");
    const { files, searchPaths } = glob(context, spec, !hidden);
    if (!files.length) {
      const line = `No files were found with the provided path: ${spec}. No artifacts will be uploaded.`;
      if (how === "error") throw new Error(line);
      if (how === "warn") context.say(`::warning::${line}`);
      return {};
    }
    const root = uploadRoot(files, searchPaths);
    const { id } = createArtifact(context, name, root, files, { overwrite });
    context.say(`artifact ${name}: ${files.length} files from ${path.relative(context.workspace, root) || "."}, id ${id}`);
    return { "artifact-id": id, "artifact-url": `https://github.com/${context.run.repository}/actions/runs/${context.github.run_id}/artifacts/${id}`,
      "artifact-digest": "" };
  },
};

const downloadArtifact = {
  inputs: ["name", "artifact-ids", "path", "pattern", "merge-multiple", "github-token", "repository", "run-id"],
  // By name, by ids, or every artifact of the run (those matching
  // `pattern`), each into path/NAME unless merge-multiple. With a
  // github-token, repository and run-id name where from (else both are
  // ignored, as the action ignores them): the rehearsal holds only this run
  // of this repository.
  async run(context) {
    const name = input(context, "name"), ids = input(context, "artifact-ids"), pattern = input(context, "pattern");
    let into = input(context, "path") || context.workspace;
    if (into.startsWith("~")) into = into.replace("~", path.join(path.dirname(context.workspace), "home"));
    const merge = boolean(context, "merge-multiple", "false");
    if (name && ids) throw new Error("Inputs 'name' and 'artifact-ids' cannot be used together. Please specify only one.");
    const token = input(context, "github-token");
    if (token) {
      const repository = input(context, "repository", context.run.repository);
      const [owner, repo] = repository.split("/");
      if (!owner || !repo) throw new Error(`Invalid repository: '${repository}'. Must be in format owner/repo`);
      if (repository.toLowerCase() !== context.run.repository.toLowerCase()) {
        throw new RehearsalError(`job ${context.job} downloads artifacts of ${repository}: the rehearsal has only ${context.run.repository}`);
      }
      const runId = parseInt(input(context, "run-id", context.github.run_id), 10);
      if (String(runId) !== context.github.run_id) {
        throw new RehearsalError(`job ${context.job} downloads the artifacts of run ${input(context, "run-id")}: the rehearsal has only this run (${context.github.run_id}), and cannot tell what another holds`);
      }
      needs(context, "actions", "read", "download-artifact's github-token", token);
    }
    const live = liveArtifacts(artifactStore(context));
    let chosen;
    if (name) {
      chosen = live.filter((a) => a.name === name);
      if (!chosen.length) throw new Error(`Unable to download artifact(s): Artifact not found for name: ${name}`);
    } else if (ids) {
      const list = ids.split(",").map((id) => id.trim()).filter(Boolean);
      if (!list.length) throw new Error("Unable to download artifact(s): No valid artifact IDs provided in 'artifact-ids' input");
      const numbers = list.map((id) => {
        if (Number.isNaN(parseInt(id, 10))) throw new Error(`Unable to download artifact(s): Invalid artifact ID: '${id}'. Must be a number.`);
        return String(parseInt(id, 10));
      });
      chosen = live.filter((a) => numbers.includes(a.id));
      if (!chosen.length) throw new Error("Unable to download artifact(s): None of the provided artifact IDs were found");
    } else if (pattern) {
      if (/[[\]{}!+@()]|\*\*/.test(pattern)) throw notStoodInFor(context, `the pattern ${pattern} (only * and ? are)`);
      const matcher = new RegExp(`^${pattern.replace(/[.+^${}()|\\]/g, "\\$&").replaceAll("*", "[^/]*").replaceAll("?", "[^/]")}$`);
      chosen = live.filter((a) => matcher.test(a.name));
    } else {
      chosen = live;
    }
    const single = Boolean(name);
    const resolved = jobPath(context, into);
    for (const artifact of chosen) {
      if (artifact.pages) throw notStoodInFor(context, `the Pages artifact ${artifact.name} (kept as its files, not artifact.tar)`);
      copyInto(context, artifact.folder, filesUnder(artifact.folder), single || merge ? resolved : path.join(resolved, artifact.name));
      context.say(`artifact ${artifact.name} into ${path.relative(context.workspace, resolved) || "."}`);
    }
    return { "download-path": resolved };
  },
};

const attest = {
  inputs: ["subject-path", "subject-digest", "subject-name", "subject-checksums", "push-to-registry", "create-storage-record",
    "show-summary", "github-token"],
  // Exactly one of subject-path (paths or globs, a line or a comma apart),
  // subject-digest (with subject-name) or subject-checksums (a file or the
  // lines themselves: DIGEST NAME). Each subject is recorded with what a
  // provenance attestation names: the repository, the workflow that holds
  // the job (a called workflow's own file) and the ref the run was for.
  async run(context) {
    const subjectPath = input(context, "subject-path"), digest = input(context, "subject-digest");
    const checksums = input(context, "subject-checksums"), subjectName = input(context, "subject-name");
    const given = [subjectPath, digest, checksums].filter(Boolean).length;
    if (!given) throw new Error("One of subject-path, subject-digest, or subject-checksums must be provided");
    if (given > 1) throw new Error("Only one of subject-path, subject-digest, or subject-checksums may be provided");
    if (digest && !subjectName) throw new Error("subject-name must be provided when using subject-digest");
    if (boolean(context, "push-to-registry", "false")) throw notStoodInFor(context, "push-to-registry: true (a registry)");
    boolean(context, "create-storage-record", "true");  // a storage record is made only with push-to-registry
    boolean(context, "show-summary", "true");
    needs(context, "id-token", "write", "actions/attest-build-provenance");
    needs(context, "attestations", "write", "actions/attest-build-provenance", input(context, "github-token", context.github.token));
    const subjects = [];
    if (subjectPath) {
      if (subjectPath.includes('"')) throw notStoodInFor(context, "a quoted subject-path");
      const { files } = glob(context, subjectPath.split(/[\n,]/).join("\n"), false);
      const found = files.filter((f) => fs.statSync(f).isFile());
      if (found.length > 1024) throw new Error("Too many subjects specified. The maximum number of subjects is 1024.");
      for (const file of found) {
        const subject = { name: subjectName || path.basename(file), sha256: sha256(readable(context, file)) };
        if (!subjects.some((s) => s.name === subject.name && s.sha256 === subject.sha256)) subjects.push(subject);
      }
      if (!subjects.length) throw new Error(`Could not find subject at path ${subjectPath}`);
    } else if (digest) {
      if (!/^sha256:[A-Za-z0-9]{64}$/.test(digest)) throw new Error('subject-digest must be in the format "sha256:<hex-digest>"');
      subjects.push({ name: subjectName, sha256: digest.slice(7) });
    } else {
      const file = jobPath(context, checksums);
      let text = checksums;
      if (fs.existsSync(file)) {
        if (!fs.statSync(readable(context, file)).isFile()) throw new Error(`subject checksums file not found: ${checksums}`);
        if (fs.statSync(file).size > 512 * 1024) throw new Error("subject checksums file exceeds maximum allowed size: 524288 bytes");
        text = fs.readFileSync(file, "utf8");
      }
      for (const record of text.split("\n").filter(Boolean)) {
        const space = record.indexOf(" ");
        if (space < 0) continue;
        const rest = record.slice(space + 1);
        const hex = record.slice(0, space);
        if (!/^[0-9a-fA-F]+$/.test(hex)) throw new Error(`Invalid digest: ${hex}`);
        if (hex.length !== 64) throw notStoodInFor(context, `a digest of ${hex.length * 4} bits (SHA-256's alone are)`);
        subjects.push({ name: rest.startsWith("*") || rest.startsWith(" ") ? rest.slice(1) : rest, sha256: hex.toLowerCase() });
      }
    }
    const file = path.join(context.run.state, "attestations.json");
    const records = fs.existsSync(file) ? JSON.parse(fs.readFileSync(file, "utf8")) : [];
    for (const subject of subjects) {
      let record = {
        ...subject, repository: context.run.repository,
        workflow: `${context.run.repository}/.github/workflows/${context.call.chain.at(-1)}`, sourceRef: context.github.ref,
        sourceDigest: context.github.sha,
      };
      record = context.run.hooks.attested?.(record) ?? record;
      records.push(record);
      context.say(`attested ${record.name} ${record.sha256}`);
    }
    fs.writeFileSync(file, JSON.stringify(records, null, 1));
  },
};

const signpath = {
  inputs: ["connector-url", "api-token", "organization-id", "project-slug", "signing-policy-slug",
    "artifact-configuration-slug", "github-artifact-id", "github-token", "wait-for-completion",
    "output-artifact-directory", "parameters", "wait-for-completion-timeout-in-seconds",
    "service-unavailable-timeout-in-seconds", "download-signed-artifact-timeout-in-seconds"],
  // The signing service: it fetches the artifact by id from this run (with
  // the job's token, which must read actions), signs the program in it with
  // the scenario's throwaway CA, and puts the signed file in
  // output-artifact-directory. The service signs only for the token and
  // settings it knows.
  async run(context) {
    const { inputs, run } = context;
    const service = run.settings.signing;
    if (!service) throw new Error("the signing service does not know this repository");
    for (const [name, expected] of [["api-token", service.token], ["organization-id", service.organization],
      ["project-slug", service.project], ["signing-policy-slug", service.policy]]) {
      if (inputs[name] !== expected) throw new Error(`SignPath refused the request: the ${name} is ${inputs[name] ? "not the service's" : "empty"}`);
    }
    needs(context, "actions", "read", "SignPath's fetch of the artifact");
    const artifact = liveArtifacts(artifactStore(context)).find((a) => a.id === inputs["github-artifact-id"]);
    if (!artifact) throw new Error(`SignPath found no artifact ${inputs["github-artifact-id"]} in this run`);
    const into = jobPath(context, inputs["output-artifact-directory"] || ".");
    for (const file of filesUnder(artifact.folder)) {
      const signed = service.sign(path.join(artifact.folder, file));
      const target = writable(context, path.join(into, path.basename(file)));
      fs.mkdirSync(path.dirname(target), { recursive: true });
      fs.copyFileSync(signed, writable(context, target));
      context.say(`signed ${file}: ${sha256(signed)}`);
    }
  },
};

const uploadPages = {
  inputs: ["path", "name", "retention-days"],
  // The action's tar of the folder (links followed), less every entry named
  // .git or .github at any depth (tar's --exclude matches a name anywhere),
  // uploaded as the artifact `name`. It is kept as its files.
  async run(context) {
    const folder = jobPath(context, input(context, "path", "_site/"));
    if (!fs.existsSync(folder) || !fs.statSync(readable(context, folder)).isDirectory()) throw new Error(`tar: ${input(context, "path", "_site/")}: Cannot open: No such file or directory`);
    const names = filesUnder(folder).filter((name) => !name.split(path.sep).some((part) => part === ".git" || part === ".github"));
    const name = input(context, "name", "github-pages");
    const { id } = createArtifact(context, name, folder, names.map((n) => path.join(folder, n)), { pages: true });
    context.say(`the Pages artifact ${name}: ${names.length} files from ${path.relative(context.workspace, folder)}, id ${id}`);
    return { artifact_id: id };
  },
};

const deployPages = {
  inputs: ["token", "timeout", "error_count", "reporting_interval", "artifact_name", "preview"],
  // Pages serves the artifact in place of what it served: the state's
  // deployed folder, which the rehearsal's static host serves.
  async run(context) {
    needs(context, "pages", "write", "actions/deploy-pages", input(context, "token", context.github.token));
    needs(context, "id-token", "write", "actions/deploy-pages");
    if (boolean(context, "preview", "false")) throw notStoodInFor(context, "preview: true");
    for (const name of ["timeout", "error_count", "reporting_interval"]) {
      if (name in context.inputs && Number.isNaN(Number(input(context, name)))) throw new Error(`${name} must be a number`);
    }
    const name = input(context, "artifact_name", "github-pages");
    const found = liveArtifacts(artifactStore(context)).filter((a) => a.name === name);
    if (!found.length) throw new Error(`No artifacts named ${name} were found for this workflow run`);
    if (!found[0].pages) throw new Error(`the artifact ${name} is not a Pages artifact (artifact.tar)`);
    const deployed = path.join(context.run.state, "deployed");
    fs.rmSync(deployed, { recursive: true, force: true });
    for (const file of filesUnder(found[0].folder)) {
      fs.mkdirSync(path.dirname(path.join(deployed, file)), { recursive: true });
      fs.copyFileSync(path.join(found[0].folder, file), path.join(deployed, file));
    }
    fs.writeFileSync(path.join(context.run.state, "deployed.json"), JSON.stringify({ ref: context.github.ref, job: context.job }));
    context.say(`deployed ${filesUnder(deployed).length} files`);
    return { page_url: `https://${context.run.repository.split("/")[0]}.github.io/${context.run.repository.split("/")[1]}/` };
  },
};

const STAND_INS = {
  "actions/checkout@11bd71901bbe5b1630ceea73d27597364c9af683": checkout,
  "actions/upload-artifact@ea165f8d65b6e75b540449e92b4886f43607fa02": uploadArtifact,
  "actions/download-artifact@d3f86a106a0bac45b974a628896c90dbdf5c8093": downloadArtifact,
  "actions/attest-build-provenance@96278af6caaf10aea03fd8d33a09a777ca52d62f": attest,
  "signpath/github-action-submit-signing-request@b9d91eadd323de506c0c81cf0c7fe7438f3360fd": signpath,
  "actions/upload-pages-artifact@56afc609e74202658d3ffba0e8f6dda462b719fa": uploadPages,
  "actions/deploy-pages@d6db90164ac5ed86f2b6aed7e0febac5b3c0c03e": deployPages,
};

// The stand-in for USES (owner/repo@ref), or undefined.
export function standIn(uses) {
  const at = uses.lastIndexOf("@");
  if (at < 0) return undefined;
  return STAND_INS[`${uses.slice(0, at).toLowerCase()}@${uses.slice(at + 1)}`];
}

export { sha256, filesUnder, artifactFolder };
