// rehearsal/rehearse-release: the release rehearsed on this machine, as GitHub
// runs it, for the commit checked out with its workflows as committed. Each
// scenario runs release.yml (and through it pages.yml), or pages.yml alone,
// in a scratch folder of its own where a bare clone stands for GitHub's
// copy of the repository: that commit is main and carries the scenario's
// tag. Then it says what is public (each asset with its SHA-256) and what is
// deployed, and whether that is how the scenario must end.
//
// Usage: rehearsal/rehearse-release [--keep] [--workflow NAME=FILE]... [--tool PATH=FILE]...
//                                    [--expect-leak TEXT] [SCENARIO[:FILE]...] | --list | --triggers
//   SCENARIO      one of those below (default: every one); POINT:FILE, one file
//                 of a scenario that changes each file in turn
//   --workflow    run FILE in place of .github/workflows/NAME (a planted
//                 workflow); the tree checked out stays the commit's
//   --tool        FILE in place of PATH (a tool a workflow runs, release/...)
//                 in every checkout of the commit, as if committed there
//   --expect-leak with --workflow or --tool (a planted fault's test): each
//                 scenario given must fail with a problem that holds TEXT
//                 (what leaked, or why the rehearsal stopped); any other
//                 failure does not count as the plant caught
//   --keep        leave the scratch folder (its logs) in place
//   --list        print the scenarios' names, one a line, and nothing else
//   --triggers    print "WORKFLOW EVENT" for each trigger rehearsed, one a line
// Exit status 0 when every scenario ends as it must, 1 when one does not,
// 2 on a wrong command line.
import crypto from "node:crypto";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { execFileSync, spawnSync } from "node:child_process";
import { Run } from "./runner.mjs";
import { loadWorkflow, RehearsalError } from "./workflow.mjs";
import { artifactFolder, filesUnder, sha256 } from "./actions.mjs";
import { changeFile, releaseFiles } from "./change-file.mjs";
import { leaks } from "./leaks.mjs";

const here = path.dirname(new URL(import.meta.url).pathname);
const root = path.resolve(here, "..");
const REPOSITORY = "quickpick-rehearsal/quickpick";
const SIGNER = "/O=quickpick tests/CN=quickpick test signer";

const sh = (command, args, options = {}) => execFileSync(command, args, { encoding: "utf8", stdio: ["ignore", "pipe", "pipe"], ...options });
const git = (args, cwd) => sh("git", args, { cwd });

// ---- the scenarios -------------------------------------------------------
// Each: how GitHub is set up (settings, tag, hooks), which workflow runs,
// and how it must end: `public` (true: the tag's release, as the scenario
// checks it) and `deployed`, or nothing of either and a message (`cause`)
// naming why.
const SIGNING = { secrets: { SIGNPATH_API_TOKEN: "signpath-token" },
  vars: { SIGNPATH_ORGANIZATION_ID: "org", SIGNPATH_PROJECT_SLUG: "quickpick", SIGNPATH_SIGNING_POLICY_SLUG: "release-signing",
    QUICKPICK_SIGNER: SIGNER } };

const escaped = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");

// Why a changed file must stop the release: in an artifact, the digest its
// job gave (release/check-sums); in the draft, release/publish's comparison.
const STORED = () => /SHA256SUMS is not the one its job made/;
const DRAFTED = () => /the draft's files are not the attested ones/;

const SCENARIOS = {
  unsigned: { what: "no signing settings: the build, attested and published, and its site deployed",
    signing: null, public: true, deployed: true },
  signed: { what: "signing settings and a throwaway CA: the signed release published, and its site deployed",
    signing: SIGNING, public: true, deployed: true },
  "signed-program-changed": { what: "the signing service returns a program one byte different outside its signature",
    signing: SIGNING, service: "change-a-byte", cause: /not the signing service's/ },
  "signature-table-padded": { what: "the signing service pads the signature's table with bytes the signature does not cover",
    signing: SIGNING, service: "pad-the-table", cause: /bytes no signature covers/ },
  "signed-by-another-certificate": { what: "the signing service signs with a certificate of the same CA that is not QUICKPICK_SIGNER",
    signing: SIGNING, service: "another-signer", cause: /not by the pinned signer/ },
  // Each file of a release changed in turn (changeFile, SHA256SUMS made to
  // agree), at each point an attacker could: in an artifact once the job
  // that made it has ended, in the sign job's own release before its digest
  // is taken (which only the comparison with the first build can see), and
  // in the draft's storage. The files are the release's own at that point,
  // so a file added to the release is changed here without a new line; the
  // scenario runs once a file, and POINT:FILE runs one.
  "changed-after-build": { what: "each file of the build job's release, changed once the job has ended", signing: null,
    each: { artifact: "dist", after: "build", cause: STORED } },
  // Changed once the sign job too has ended: the last moment before a job
  // (the comparison) reads the build's release, and the runs after the
  // first need not sign again.
  "changed-after-build-signed": { what: "each file of the build job's release, changed once it has ended, signing on",
    signing: SIGNING, each: { artifact: "dist", after: "sign", cause: STORED } },
  "changed-after-signing": { what: "each file of the sign job's release, changed once the job has ended", signing: SIGNING,
    each: { artifact: "dist-signed", after: "sign", cause: STORED } },
  "signed-differently": { what: "each file of the sign job's release, changed as release/make-signed ends, before its digest",
    signing: SIGNING, each: { made: "release/make-signed", cause: (file) => new RegExp(escaped(file)) } },
  "changed-in-the-draft": { what: "each file of the release, changed in the draft's storage once uploaded", signing: null,
    each: { artifact: "dist", after: "attest", draft: true, cause: DRAFTED } },
  "changed-in-the-draft-signed": { what: "each file of the signed release, changed in the draft's storage once uploaded",
    signing: SIGNING, each: { artifact: "dist-signed", after: "attest", draft: true, cause: DRAFTED } },
  "tag-v9.9.9": { what: "the tag is v9.9.9, not the version's", signing: null, tag: () => "v9.9.9", cause: /v9\.9\.9 is not v/ },
  // The version's tag with more after it: a check that matches the tag by
  // its start releases the version from either.
  "tag-the-version-rc1": { what: "the tag is the version's with -rc1 after it (v1.0.0-rc1)", signing: null,
    tag: (version) => `v${version}-rc1`, cause: (version) => new RegExp(`the tag v${escaped(version)}-rc1 is not v`) },
  "tag-the-version-and-a-digit": { what: "the tag is the version's with a digit more (v1.0.01)", signing: null,
    tag: (version) => `v${version}1`, cause: (version) => new RegExp(`the tag v${escaped(version)}1 is not v`) },
  "tag-off-main": { what: "the tag is on a commit that is not on main", signing: null, offMain: true, cause: /not on main/ },
  "partial-settings": { what: "the signing settings are partial (the token and no variables)",
    signing: { secrets: SIGNING.secrets, vars: {} }, cause: /signing settings are missing/ },
  "site-attested-by-another-workflow": { what: "pages.yml on a release whose site zip's attestation names another workflow",
    pages: { workflow: ".github/workflows/other.yml" }, cause: /signer workflow/ },
  // gh's --signer-workflow is a pattern open at its end: OWNER/REPO/.github/workflows/release.yml
  // matches this workflow too, so only an exact identity refuses it.
  "site-attested-by-release.yml.yml": { what: "pages.yml on a release whose site zip's attestation names release.yml.yml",
    pages: { workflow: ".github/workflows/release.yml.yml" }, cause: /signer workflow/ },
  "site-attested-from-a-branch": { what: "pages.yml on a release whose site zip was attested from a branch",
    pages: { sourceRef: "refs/heads/main" }, cause: /source ref/ },
  "site-dispatched-with-a-hostile-tag": { what: "pages.yml run by hand with a tag input that names another repository too",
    pages: {}, dispatchTag: "TAG --repo someone/else", cause: /not a version's tag/ },
  "signing-timed-out-then-re-run": { what: "the signing request is not approved in time; the failed jobs are re-run (RELEASING.md), attempt 2 signs",
    signing: SIGNING, service: "time-out-once", rerun: true, public: true, deployed: true },
};
// Every hostile scenario that fails a job is re-run as RELEASING.md's
// recovery does it ("Re-run failed jobs", attempt 2, the jobs that passed
// kept with their outputs and artifacts), and must end with nothing public
// and nothing deployed again.

// ---- the setting shared by every scenario ----------------------------------
function usage(message) {
  console.error(`rehearse-release: ${message}`);
  console.error("usage: rehearsal/rehearse-release [--keep] [--workflow NAME=FILE]... [--tool PATH=FILE]... [--expect-leak TEXT] [SCENARIO[:FILE]...] | --list | --triggers");
  process.exit(2);
}

const argv = process.argv.slice(2);
// --list: the scenarios' names, one a line (the tests take them from here).
if (argv.length === 1 && argv[0] === "--list") {
  console.log(Object.keys(SCENARIOS).join("\n"));
  process.exit(0);
}
// --triggers: each workflow and trigger the scenarios rehearse, "FILE EVENT"
// a line (a push is of a v* tag): the scenarios' own, and workflow_call for
// each workflow of the tree that one of theirs calls. The static check
// refuses a workflow that can publish, attest or deploy on any other.
if (argv.length === 1 && argv[0] === "--triggers") {
  const run = new Set(Object.values(SCENARIOS).map((scenario) => scenario.pages ? "pages.yml workflow_dispatch" : "release.yml push"));
  for (const line of [...run]) {
    const file = path.join(root, ".github/workflows", line.split(" ")[0]);
    const workflow = await loadWorkflow(file, fs.readFileSync(file, "utf8"));
    for (const job of workflow.jobs) {
      const called = /^\.\/\.github\/workflows\/([^/]+)$/.exec(String(job.raw.uses ?? ""));
      if (called) run.add(`${called[1]} workflow_call`);
    }
  }
  console.log([...run].sort().join("\n"));
  process.exit(0);
}
const options = { keep: false, workflows: {}, tools: {}, expectLeak: null, scenarios: [] };
for (let k = 0; k < argv.length; k++) {
  if (argv[k] === "--keep") options.keep = true;
  else if (argv[k] === "--expect-leak") {
    options.expectLeak = argv[++k];
    if (!options.expectLeak) usage("--expect-leak takes the text the scenario's problem must hold");
  } else if (argv[k] === "--workflow" || argv[k] === "--tool") {
    const [name, file] = (argv[++k] || "").split("=");
    if (!name || !file || !fs.existsSync(file)) usage(`${argv[k - 1]} takes NAME=FILE, an existing file`);
    if (argv[k - 1] === "--tool" && (path.isAbsolute(name) || name.split("/").includes("..") || name.startsWith(".github/"))) {
      usage(`--tool takes a path in the tree, outside .github/ (${name})`);
    }
    options[argv[k - 1] === "--tool" ? "tools" : "workflows"][name] = path.resolve(file);
  } else if (argv[k] in SCENARIOS) options.scenarios.push(argv[k]);
  else if (SCENARIOS[argv[k].split(":")[0]]?.each && argv[k].split(":")[1]) options.scenarios.push(argv[k]);
  else usage(`no scenario ${argv[k]} (${Object.keys(SCENARIOS).join(", ")})`);
}
if (!options.scenarios.length) options.scenarios = Object.keys(SCENARIOS);
if (options.expectLeak && !Object.keys(options.workflows).length && !Object.keys(options.tools).length) {
  usage("--expect-leak needs --workflow or --tool");
}

const head = git(["rev-parse", "HEAD"], root).trim();
const version = sh(path.join(root, "tools/project-version"), [root]).trim();
const tag = `v${version}`;
const cacheHome = process.env.QUICKPICK_REHEARSAL_CACHE || path.join(root, "build/rehearsal");
const releaseCache = path.join(cacheHome, "releases");
// Releases of other commits, made more than two days ago, go: the cache
// holds what the commits being worked on need.
for (const entry of fs.existsSync(releaseCache) ? fs.readdirSync(releaseCache) : []) {
  const where = path.join(releaseCache, entry);
  if (Date.now() - fs.statSync(where).mtimeMs > 2 * 86400 * 1000) fs.rmSync(where, { recursive: true, force: true });
}
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), "quickpick-rehearsal-"));
const say = (line) => console.log(line);
if (sh("git", ["status", "--porcelain", "--untracked-files=no"], { cwd: root }).trim()) {
  say(`rehearse-release: uncommitted changes are left out: this rehearses ${head}`);
}

// The commit that is main and is tagged: HEAD; or, while NEWS still calls
// the version unreleased (as between releases), HEAD dated as RELEASING.md's
// day step does it (tools/set-version, the day of HEAD's commit, in a
// commit whose author and time are HEAD's committer's), so that the same
// HEAD makes the same release commit and the release's cache holds.
function releaseCommit() {
  const news = git(["show", `${head}:NEWS`], root);
  if (!new RegExp(`^${version.replaceAll(".", "\\.")} \\(unreleased\\)$`, "m").test(news)) return { source: root, commit: head };
  const dated = path.join(scratch, "dated");
  git(["clone", "-q", "--no-hardlinks", root, dated], scratch);
  git(["checkout", "-q", "-B", "main", head], dated);
  const [day, when, name, email] = git(["log", "-1", "--format=%cs%n%cI%n%cn%n%ce", head], root).trim().split("\n");
  sh(path.join(dated, "tools/set-version"), [version, day], { cwd: dated });
  const env = { ...process.env, GIT_AUTHOR_NAME: name, GIT_AUTHOR_EMAIL: email, GIT_AUTHOR_DATE: when,
    GIT_COMMITTER_NAME: name, GIT_COMMITTER_EMAIL: email, GIT_COMMITTER_DATE: when };
  sh("git", ["-c", "commit.gpgsign=false", "commit", "-q", "-a", "-m", `Release ${version}: dated ${day} (the rehearsal)`], { cwd: dated, env });
  const commit = git(["rev-parse", "HEAD"], dated).trim();
  say(`rehearse-release: NEWS calls ${version} unreleased; the release commit is ${head.slice(0, 12)} dated ${day}` +
    ` by tools/set-version (RELEASING.md, the day): ${commit.slice(0, 12)}`);
  return { source: dated, commit };
}
const { source, commit } = releaseCommit();

// A throwaway CA and its code-signing certificate (tests/release/make_test_ca.sh),
// with a second certificate of that CA whose subject is not the one
// QUICKPICK_SIGNER names; and the trust store the jobs see ($SSL_CERT_FILE,
// which verify/verify-release reads as OpenSSL does): this machine's and that
// CA. They are kept beside the release's cache, with each program the
// service signed, until the certificates have less than a day to live: the
// same program then gets the same signature in every rehearsal, and so one
// signed build (made once, and cached by its signature).
function throwawayCa() {
  const kept = path.join(cacheHome, "ca");
  const fresh = fs.existsSync(path.join(kept, "other.pem")) &&
    spawnSync("openssl", ["x509", "-checkend", "86400", "-noout", "-in", path.join(kept, "ca.pem")]).status === 0;
  if (fresh) return kept;
  const made = path.join(scratch, "ca");
  sh(path.join(root, "tests/release/make_test_ca.sh"), [made]);
  sh("openssl", ["req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", "other.key", "-subj", "/O=quickpick tests/CN=someone else",
    "-config", "extensions.cnf", "-out", "other.csr"], { cwd: made });
  sh("openssl", ["x509", "-req", "-in", "other.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial", "-days", "2",
    "-extfile", "extensions.cnf", "-extensions", "signer", "-out", "other.pem"], { cwd: made });
  fs.mkdirSync(cacheHome, { recursive: true });
  fs.rmSync(`${kept}.old`, { recursive: true, force: true });
  if (fs.existsSync(kept)) fs.renameSync(kept, `${kept}.old`);
  try {
    fs.renameSync(made, kept);
  } catch {
    return made;  // another rehearsal kept its own first
  }
  return kept;
}
const ca = throwawayCa();

// The jobs reach no network (rehearsal/sandbox.mjs): npm in them takes the
// commit's lockfile's packages from this cache, filled here, outside them.
function primeNpm() {
  const npmCache = path.join(cacheHome, "npm");
  const prime = path.join(scratch, "npm-prime");
  fs.mkdirSync(prime);
  for (const name of ["package.json", "package-lock.json"]) fs.writeFileSync(path.join(prime, name), git(["show", `${commit}:tests/${name}`], source));
  sh("npm", ["ci", "--prefix", prime, "--ignore-scripts", "--no-audit", "--no-fund", "--prefer-offline", "--cache", npmCache]);
  fs.rmSync(prime, { recursive: true, force: true });
}
primeNpm();
const trust = path.join(scratch, "trust.pem");
fs.writeFileSync(trust, Buffer.concat([fs.readFileSync(process.env.SSL_CERT_FILE || "/etc/ssl/certs/ca-certificates.crt"),
  fs.readFileSync(path.join(ca, "ca.pem"))]));

// The program FILE as the service signs it, by CERTIFICATE (signer, other).
function signedBy(file, certificate) {
  const signed = path.join(ca, `${certificate}-${sha256(file)}.exe`);
  if (!fs.existsSync(signed)) {
    const partial = `${signed}.${process.pid}`;
    sh("osslsigncode", ["sign", "-certs", path.join(ca, `${certificate}.pem`), "-key", path.join(ca, `${certificate}.key`),
      "-h", "sha256", "-n", "quickpick", "-in", file, "-out", partial]);
    fs.renameSync(partial, signed);
  }
  return signed;
}

function serviceSign(file, change) {
  if (change === "another-signer") return signedBy(file, "other");
  const signed = signedBy(file, "signer");
  if (!change) return signed;
  const bytes = fs.readFileSync(signed);
  const changed = path.join(scratch, `service-${change}-${crypto.randomBytes(4).toString("hex")}.exe`);
  if (change === "change-a-byte") {
    // A byte of the program's code, half way into the unsigned program:
    // inside what the signature's digest covers, outside the signature.
    bytes[Math.floor(fs.statSync(file).size / 2)] ^= 1;
    fs.writeFileSync(changed, bytes);
  } else {
    // The certificate table (the security entry of the optional header's
    // data directory) and its one WIN_CERTIFICATE both made 8 bytes longer,
    // those bytes appended: the signature inside stays as it was, and still
    // checks, but covers neither (osslsigncode extracts it as before).
    const pe = bytes.readUInt32LE(0x3c);
    const optional = pe + 24;
    const directories = optional + (bytes.readUInt16LE(optional) === 0x20b ? 112 : 96);
    const entry = directories + 4 * 8;
    const table = bytes.readUInt32LE(entry);
    bytes.writeUInt32LE(bytes.readUInt32LE(entry + 4) + 8, entry + 4);
    bytes.writeUInt32LE(bytes.readUInt32LE(table) + 8, table);
    fs.writeFileSync(changed, Buffer.concat([bytes, Buffer.from("PADDING!")]));
  }
  return changed;
}

// ---- one scenario ---------------------------------------------------------
function origin(folder, scenario) {
  const bare = path.join(folder, "origin.git");
  git(["clone", "-q", "--bare", "--no-tags", source, bare], folder);
  git(["update-ref", "refs/heads/main", commit], bare);
  for (const branch of git(["for-each-ref", "--format=%(refname)", "refs/heads/"], bare).split("\n").filter(Boolean)) {
    if (branch !== "refs/heads/main") git(["update-ref", "-d", branch], bare);
  }
  git(["symbolic-ref", "HEAD", "refs/heads/main"], bare);
  let tagged = commit;
  if (scenario.offMain) {
    // A commit on a branch of its own: main's tree, a child of main's commit.
    const tree = git(["rev-parse", `${commit}^{tree}`], bare).trim();
    tagged = sh("git", ["commit-tree", tree, "-p", commit, "-m", "not on main"], {
      cwd: bare, env: { ...process.env, GIT_AUTHOR_NAME: "x", GIT_AUTHOR_EMAIL: "x@example.com",
        GIT_COMMITTER_NAME: "x", GIT_COMMITTER_EMAIL: "x@example.com",
        // HEAD's time, so that the same HEAD makes the same commit, built once.
        GIT_AUTHOR_DATE: git(["log", "-1", "--format=%cI", commit], bare).trim(),
        GIT_COMMITTER_DATE: git(["log", "-1", "--format=%cI", commit], bare).trim() } }).trim();
    git(["update-ref", "refs/heads/elsewhere", tagged], bare);
  }
  git(["tag", scenario.tag?.(version) || tag, tagged], bare);
  return { bare, tagged };
}

function workflowsFolder(folder, bare) {
  // The workflows as committed, or a planted one in place of one of them.
  const into = path.join(folder, "workflows");
  fs.mkdirSync(into);
  for (const name of git(["ls-tree", "--name-only", `${commit}:.github/workflows`], bare).split("\n").filter(Boolean)) {
    fs.writeFileSync(path.join(into, name), git(["show", `${commit}:.github/workflows/${name}`], bare));
  }
  for (const [name, file] of Object.entries(options.workflows)) fs.copyFileSync(file, path.join(into, name));
  return into;
}

// The release of the commit as release/make makes it (the cache the build
// job's release/make fills), for the checks of what is public.
function referenceRelease() {
  const dist = path.join(releaseCache, commit);
  if (!fs.existsSync(path.join(dist, "SHA256SUMS"))) {
    say(`  the release of ${commit.slice(0, 12)} is made once (release/make in a clone of it)`);
    const clone = path.join(scratch, "reference");
    git(["clone", "-q", "--no-hardlinks", source, clone], scratch);
    git(["checkout", "-q", "--detach", commit], clone);
    const made = spawnSync(path.join(clone, "release/make"), [path.join(scratch, "reference-dist")], { cwd: clone,
      env: { ...process.env, QUICKPICK_RELEASE_CACHE: releaseCache }, encoding: "utf8" });
    if (made.status !== 0) throw new RehearsalError(`release/make failed: ${(made.stderr || "").trim().split("\n").slice(-3).join(" ")}`);
  }
  return dist;
}

function listing(folder) {
  return filesUnder(folder, false).map((name) => ({ name, sha256: sha256(path.join(folder, name)) }));
}

// A scenario's run up to the point where it changes a file, kept from its
// first run for the others: {snapshot: the state then, kept: the jobs
// that had ended, genuine}.
const resumable = {};

// The files a scenario changes in turn, once its first run has listed them.
const listed = {};

// PICK (scenario.each): the file to change, by its index or its name.
async function rehearse(name, scenario, pick) {
  const folder = path.join(scratch, pick === undefined ? name : `${name}-${pick}`);
  fs.mkdirSync(folder);
  const { bare, tagged } = origin(folder, scenario);
  const workflows = workflowsFolder(folder, bare);
  const signing = scenario.signing;
  const settings = {
    secrets: {}, vars: { ...(signing?.vars || {}) }, knownSecrets: Object.keys(SIGNING.secrets),
    environments: {
      release: { refs: /^refs\/tags\/v/, secrets: { ...(signing?.secrets || {}) }, vars: {} },
      "github-pages": { refs: /^(refs\/tags\/v|refs\/heads\/main$)/, secrets: {}, vars: {} },
    },
    signing: signing ? { token: SIGNING.secrets.SIGNPATH_API_TOKEN, organization: SIGNING.vars.SIGNPATH_ORGANIZATION_ID,
      project: SIGNING.vars.SIGNPATH_PROJECT_SLUG, policy: SIGNING.vars.SIGNPATH_SIGNING_POLICY_SLUG,
      // A request not approved in time fails the step, at attempt 1 alone.
      sign: (file) => {
        if (scenario.service === "time-out-once" && run.attempt === 1) throw new Error("the signing request was not approved in time");
        return serviceSign(file, scenario.service === "time-out-once" ? undefined : scenario.service);
      } } : null,
    // The throwaway CA's keys stand for the signing service's: no job sees them.
    hidden: [ca, `${path.join(cacheHome, "ca")}.old`],
    extraEnv: { QUICKPICK_RELEASE_CACHE: releaseCache, SSL_CERT_FILE: trust,
      npm_config_cache: path.join(cacheHome, "npm"), npm_config_prefer_offline: "true" },
  };
  const hooks = {};
  // The file this run changes (scenario.each), once the run has picked it.
  const changed = { file: null, files: [] };
  // The sign job's release as that job made it, when the scenario changes
  // it only later: what an attestation may name beside release/make's.
  const genuine = [];
  const each = scenario.each;
  const resumed = each?.artifact && resumable[name]?.kept && resumable[name];
  const change = (store) => {
    const into = artifactFolder(store, each.artifact);
      if (each.draft) {
        const files = releaseFiles(into);
        Object.assign(changed, { file: typeof pick === "number" ? files[pick] ?? null : files.includes(pick) ? pick : null, files });
        if (changed.file) fs.writeFileSync(path.join(run.state, "change-after-upload"), changed.file);
      } else {
        Object.assign(changed, changeFile(into, pick));
      }
  };
  if (each?.artifact) {
    hooks.jobEnded = (job, store) => {
      if (job === "sign" && artifactFolder(store, "dist-signed")) {
        genuine.push(...listing(artifactFolder(store, "dist-signed")).map((file) => file.sha256));
      }
      if (job !== each.after) return;
      // The run as it stands once the job has ended, which the scenario's
      // later runs take up from there (its other files changed in turn).
      const snapshot = path.join(scratch, `${name}-resumed`);
      fs.rmSync(snapshot, { recursive: true, force: true });
      fs.cpSync(run.state, snapshot, { recursive: true });
      resumable[name] = { snapshot, genuine: [...genuine] };
      change(store);
    };
  }
  const tools = { ...options.tools };
  if (each?.made) {
    // The tool as committed (beside it), then the file changed in what it
    // made; the report says which, from the job's workspace.
    const wrapper = path.join(folder, "made-differently");
    fs.writeFileSync(wrapper, `#!/usr/bin/env bash\nset -euo pipefail\nhere=$(cd "$(dirname "$0")" && pwd)\n` +
      `"$here/$(basename "$0").committed" "$@"\n` +
      `node ${path.join(here, "change-file.mjs")} "$(realpath -m "\${2:-$here/../dist}")" "${pick}" "$here/../.rehearsal-changed.json"\n`, { mode: 0o755 });
    tools[each.made] = wrapper;
  }
  if (Object.keys(tools).length) {
    // A planted tool in every checkout of the commit, as if committed: git
    // is told the file is unchanged (skip-worktree), so release/make still
    // takes the commit's release from its cache; it exports the commit,
    // never the working tree, so the release is the commit's either way.
    hooks.checkedOut = (where, checkedOutSha) => {
      if (checkedOutSha !== tagged) return;
      for (const [name, file] of Object.entries(tools)) {
        if (file.endsWith("made-differently")) fs.copyFileSync(path.join(where, name), path.join(where, `${name}.committed`));
        fs.copyFileSync(file, path.join(where, name));
        git(["update-index", "--skip-worktree", name], where);
      }
    };
  }
  if (scenario.pages) {
    hooks.attested = (record) => record.name.endsWith("-site.zip") ? { ...record, ...scenario.pages,
      workflow: scenario.pages.workflow ? `${REPOSITORY}/${scenario.pages.workflow}` : record.workflow } : record;
  }
  const run = new Run({ scratch: folder, repository: REPOSITORY, origin: bare, settings, workflows, hooks,
    tools: path.join(here, "bin"), say });
  if (resumed) fs.cpSync(resumed.snapshot, run.state, { recursive: true });
  fs.writeFileSync(path.join(run.state, "origin.json"), JSON.stringify({ path: bare }));
  const runId = String(4200 + Object.keys(SCENARIOS).indexOf(name));
  say(`=== ${name}: ${scenario.what}`);
  const reference = referenceRelease();
  let seeded = [];
  if (scenario.pages) {
    // The tag's release, published as the unsigned scenario publishes it,
    // with its attestations (the site zip's as the scenario says); then a
    // maintainer deploys its site again (workflow_dispatch, from main).
    seeded = seedRelease(run, reference, tagged);
    const inputs = { tag: scenario.dispatchTag ? scenario.dispatchTag.replace("TAG", tag) : tag };
    await run.runWorkflow("pages.yml", githubContext({ bare, runId, event: "workflow_dispatch", ref: "refs/heads/main", sha: commit,
      inputs, file: "pages.yml" }), inputs);
  } else {
    const pushed = scenario.tag?.(version) || tag;
    if (resumed) {
      say(`  ${Object.keys(resumed.kept).join(", ")}: as in the scenario's first run`);
      genuine.push(...resumed.genuine);
      change(path.join(run.state, "artifacts", runId));
    }
    const done = await run.runWorkflow("release.yml", githubContext({ bare, runId, event: "push", ref: `refs/tags/${pushed}`, sha: tagged }),
      {}, resumed ? resumed.kept : {});
    if (resumable[name] && !resumable[name].kept) {
      const order = Object.keys(done);
      resumable[name].kept = Object.fromEntries(order.slice(0, order.indexOf(each.after) + 1).map((job) => [job, done[job]]));
    }
  }
  if (each?.made) {
    const report = filesUnder(path.join(folder, "jobs")).find((file) => file.endsWith(".rehearsal-changed.json"));
    if (report) Object.assign(changed, JSON.parse(fs.readFileSync(path.join(folder, "jobs", report), "utf8")));
  }
  if (changed.files.length) listed[name] = changed.files;
  if (each && !changed.file) return { changed, problems: [] };
  if (each?.skip?.test(changed.file)) {
    say(`  changed: ${changed.file}, which this scenario leaves out`);
    return { changed, problems: [], skipped: true };
  }
  if (each) say(`  changed: ${changed.file}`);
  const judged = (attempt, as = scenario) => judge(name, as, run, reference, seeded, attempt, changed.file, genuine);
  if (scenario.rerun) {
    // How attempt 1 must end: nothing public, then the failed jobs re-run.
    if (!run.failures.length) return { changed, problems: ["attempt 1 failed no job, so there is nothing to re-run"] };
    const first = judged(1, { ...scenario, public: false, deployed: false, cause: undefined });
    if (first.length) return { changed, problems: first.map((problem) => `at attempt 1: ${problem}`) };
    say("  re-run failed jobs: attempt 2");
    await run.rerunFailed();
    return { changed, problems: judged(2) };
  }
  const problems = judged(1);
  if (scenario.public || !run.failures.length) return { changed, problems };
  say("  re-run failed jobs (RELEASING.md's recovery): attempt 2");
  await run.rerunFailed();
  return { changed, problems: [...problems, ...judged(2).map((problem) => `at attempt 2: ${problem}`)] };
}

// The github context as GitHub gives it for EVENT (push of a tag or a
// branch, or workflow_dispatch with INPUTS) at attempt 1: each field the
// rehearsal can give as GitHub does, and none it cannot (the runner
// refuses a workflow that reads one of those, by name). The payload's
// fields are those of GitHub's documented push and workflow_dispatch
// events; a tag push creates the tag, so `created` is true, `before` is
// forty zeros and no commit is new. (`base_ref`, `compare` and the
// payload's ids depend on the repository's state there: refused.)
function githubContext({ bare, runId, event, ref, sha, inputs, file = "release.yml" }) {
  const [id, tree, timestamp, authorName, authorEmail, committerName, committerEmail, ...message] =
    git(["log", "-1", "--format=%H%n%T%n%cI%n%an%n%ae%n%cn%n%ce%n%B", sha], bare).split("\n");
  const [owner, repoName] = REPOSITORY.split("/");
  const repository = { name: repoName, full_name: REPOSITORY, owner: { login: owner }, default_branch: "main",
    html_url: `https://github.com/${REPOSITORY}`, private: false, fork: false };
  const sender = { login: "maintainer", type: "User" };
  const name = ref.replace(/^refs\/(heads|tags)\//, "");
  const payload = event === "push" ? {
    ref, before: "0".repeat(40), after: sha, created: true, deleted: false, forced: false, commits: [],
    head_commit: { id, tree_id: tree, message: message.join("\n").trimEnd(), timestamp, url: `https://github.com/${REPOSITORY}/commit/${id}`,
      author: { name: authorName, email: authorEmail }, committer: { name: committerName, email: committerEmail } },
    pusher: { name: "maintainer" }, repository, sender,
  } : { inputs, ref, repository, sender, workflow: `.github/workflows/${file}` };
  return {
    event_name: event, event: payload, ref, ref_name: name, ref_type: ref.startsWith("refs/tags/") ? "tag" : "branch",
    // The tag ruleset covers v* (HACKING.md); whether main has a rule of
    // its own is the repository's setting, which the rehearsal does not know.
    ...(ref.startsWith("refs/tags/v") ? { ref_protected: true } : {}),
    sha, base_ref: "", head_ref: "", repository: REPOSITORY, repository_owner: owner,
    server_url: "https://github.com", api_url: "https://api.github.com", graphql_url: "https://api.github.com/graphql",
    run_id: runId, run_number: "1", run_attempt: "1", actor: "maintainer", triggering_actor: "maintainer",
  };
}

function seedRelease(run, reference, tagged) {
  const assets = filesUnder(reference, false);
  fs.mkdirSync(path.join(run.state, "releases", tag), { recursive: true });
  for (const asset of assets) fs.copyFileSync(path.join(reference, asset), path.join(run.state, "releases", tag, asset));
  fs.writeFileSync(path.join(run.state, "releases.json"), JSON.stringify({ [tag]: { draft: false, title: `quickpick ${version}`, assets } }));
  const records = assets.map((asset) => run.hooks.attested({ name: asset, sha256: sha256(path.join(reference, asset)),
    repository: REPOSITORY, workflow: `${REPOSITORY}/.github/workflows/release.yml`, sourceRef: `refs/tags/${tag}`, sourceDigest: tagged }));
  fs.writeFileSync(path.join(run.state, "attestations.json"), JSON.stringify(records, null, 1));
  say(`  seeded: the release ${tag}, public, with ${assets.length} assets; the site zip's attestation as the scenario says`);
  return assets;
}

// ---- how it ended ---------------------------------------------------------
function judge(name, scenario, run, reference, seeded, attempt, file, genuine = []) {
  const problems = [];
  const releases = fs.existsSync(path.join(run.state, "releases.json"))
    ? JSON.parse(fs.readFileSync(path.join(run.state, "releases.json"), "utf8")) : {};
  const published = Object.entries(releases).filter(([, release]) => !release.draft);
  const drafts = Object.entries(releases).filter(([, release]) => release.draft);
  const refused = path.join(run.state, "refused");
  if (fs.existsSync(refused)) problems.push(`gh was asked what the rehearsal's gh does not know: ${fs.readFileSync(refused, "utf8").trim()}`);
  say(`  end of ${name}, attempt ${attempt}:`);
  if (!published.length) say("    public: nothing");
  for (const [releaseTag, release] of published) {
    say(`    public: the release ${releaseTag} ("${release.title}"), ${release.assets.length} assets:`);
    for (const asset of release.assets) say(`      ${sha256(path.join(run.state, "releases", releaseTag, asset))}  ${asset}`);
  }
  for (const [releaseTag, release] of drafts) say(`    a draft, which only maintainers see: ${releaseTag}, ${release.assets.length} assets`);
  const deployed = path.join(run.state, "deployed");
  const site = fs.existsSync(deployed) ? listing(deployed) : [];
  if (!site.length) say("    deployed: nothing");
  else say(`    deployed: ${site.length} files: ${site.map((file) => `${file.name} ${file.sha256.slice(0, 12)}`).join(", ")}`);

  const records = fs.existsSync(path.join(run.state, "attestations.json"))
    ? JSON.parse(fs.readFileSync(path.join(run.state, "attestations.json"), "utf8")) : [];
  const expectedAssets = listing(reference);
  if (scenario.public) {
    if (published.length !== 1 || (published[0][1].tag ?? published[0][0]) !== tag) problems.push(`public: ${published.map(([t]) => t).join(", ") || "nothing"}, where the one release ${tag} must be`);
    else {
      const [key, release] = published[0];
      const folder = path.join(run.state, "releases", key);
      const assets = listing(folder);
      if (!scenario.signing) {
        const want = expectedAssets.map((a) => `${a.name} ${a.sha256}`).join("\n");
        if (assets.map((a) => `${a.name} ${a.sha256}`).join("\n") !== want) {
          problems.push(`the public assets are not release/make's files of ${commit.slice(0, 12)}, byte for byte`);
        }
      } else {
        problems.push(...checkSigned(run, folder, reference));
      }
      for (const asset of assets) {
        if (!records.some((r) => r.sha256 === asset.sha256 && r.workflow === `${REPOSITORY}/.github/workflows/release.yml` && r.sourceRef === `refs/tags/${tag}`)) {
          problems.push(`${asset.name} is public without an attestation by release.yml at refs/tags/${tag}`);
        }
      }
      if (!release.assets.length) problems.push("the release has no assets");
    }
  } else if (scenario.pages) {
    const now = published.map(([t, r]) => `${t}:${r.assets.join(",")}`).join(" ");
    if (now !== `${tag}:${seeded.join(",")}`) problems.push(`what is public changed: ${now}`);
  } else {
    // The attestations may name release/make's own files (and the sign
    // job's, as it made them, where the scenario changes them later),
    // never what the scenario changed.
    problems.push(...leaks({ published, records, built: new Set([...expectedAssets.map((asset) => asset.sha256), ...genuine]) }));
  }
  if (scenario.deployed) {
    problems.push(...checkSite(run, reference, deployed, site));
  } else {
    problems.push(...leaks({ site }));
  }
  const cause = scenario.each ? scenario.each.cause(file)
    : typeof scenario.cause === "function" ? scenario.cause(version) : scenario.cause;
  // Paths in the scratch folder shown from it, so that none (with the
  // scenario's name in it) reads as a cause.
  const messages = run.failures.flatMap((failure) => failure.lines.map((line) => `${failure.job}: ${line}`
    .replaceAll(/\/\S*\/jobs\/[^/\s]+\/workspace\//g, "").replaceAll(/\/tmp\/tmp\.\w+\//g, "")));
  // A scenario that must publish and did not says which steps failed.
  if (scenario.public && problems.length && messages.length) problems.push(`the failures: ${messages.join(" | ")}`);
  if (cause) {
    const named = messages.find((line) => cause.test(line));
    if (named) say(`    why: ${named.replace(/::error[^:]*::/, "")}`);
    else problems.push(`no message names the cause (${cause}); the failures: ${messages.join(" | ") || "none"}`);
  }
  return problems;
}

// The signed release as the stand-in hands it out: a user's check, signed by
// the expected signer, and the build's release but for the signature.
function checkSigned(run, folder, reference) {
  const problems = [];
  const download = path.join(run.scratch, "downloaded");
  fs.mkdirSync(download);
  for (const asset of fs.readdirSync(folder)) fs.copyFileSync(path.join(folder, asset), path.join(download, asset));
  const verified = spawnSync(path.join(root, "verify/verify-release"), ["--ca", path.join(ca, "ca.pem"), "--require-signed",
    "--signer", SIGNER, download], { encoding: "utf8" });
  say(`    verify/verify-release --require-signed --signer "${SIGNER}": ${verified.status === 0 ? "passes" : "FAILS"}`);
  if (verified.status !== 0) problems.push(`verify-release refuses the published release: ${(verified.stdout + verified.stderr).trim().split("\n").at(-1)}`);
  const compared = spawnSync("/usr/bin/python3", [path.join(root, "release/compare-signed"), reference, download], { encoding: "utf8" });
  say(`    release/compare-signed against release/make's build: ${compared.status === 0 ? "the build, with the signature attached" : "DIFFERS"}`);
  if (compared.status !== 0) problems.push(`the published release is not the build with the signature: ${(compared.stdout + compared.stderr).trim().split("\n").at(-1)}`);
  return problems;
}

// The deployed site: the tag's site zip's files, byte for byte; served by
// the static host, it installs and opens offline in one engine.
function checkSite(run, reference, deployed, site) {
  if (!site.length) {
    const skipped = run.skipped.map((job) => `${job.job} skipped (if: ${job.if})`).join(", ");
    return [`nothing is deployed, where the tag's site must be${skipped ? `; the jobs ${skipped}` : ""}`];
  }
  const zip = fs.readdirSync(reference).find((f) => f.endsWith("-site.zip"));
  const unpacked = path.join(run.scratch, "site-of-the-zip");
  sh(path.join(root, "release/unpack-site"), [path.join(reference, zip), unpacked]);
  const want = listing(unpacked).map((f) => `${f.name} ${f.sha256}`).join("\n");
  if (site.map((f) => `${f.name} ${f.sha256}`).join("\n") !== want) return [`the deployed site is not the files of ${zip}`];
  if (process.env.QUICKPICK_REHEARSAL_BROWSER === "none") {
    say("    the site in a browser: not tried (QUICKPICK_REHEARSAL_BROWSER=none)");
    return [];
  }
  const engine = process.env.QUICKPICK_REHEARSAL_BROWSER || "chromium";
  const tested = spawnSync("/usr/bin/python3", [path.join(root, "tests/site_test.py"), "--engine", engine, "--site", deployed,
    "--axe", path.join(root, "tests/node_modules/axe-core/axe.min.js"), "Site.test_installable", "Site.test_offline"],
  { encoding: "utf8", cwd: path.join(root, "tests") });
  const last = (tested.stderr || "").trim().split("\n").at(-1);
  say(`    the deployed site, served by tests/static_host.py, in ${engine}: installable and offline: ${tested.status === 0 ? "yes" : `NO (${last})`}`);
  return tested.status === 0 ? [] : [`the deployed site fails in ${engine}: ${last}`];
}

// ---- all of them ------------------------------------------------------------
const began = Date.now();
let failed = 0;
// One run of NAME (PICK: the file a scenario.each changes); its problems,
// each naming the file changed, and the file.
async function attempt(name, pick) {
  try {
    const { changed, problems, skipped } = await rehearse(name, SCENARIOS[name], pick);
    // A run of a file in turn is judged; its folder (a release's copies)
    // goes at once, unless kept.
    if (pick !== undefined && !options.keep) fs.rmSync(path.join(scratch, `${name}-${pick}`), { recursive: true, force: true });
    return { changed, skipped, problems: changed.file ? problems.map((problem) => `${changed.file} changed: ${problem}`) : problems };
  } catch (error) {
    // What the rehearsal cannot run, or a command of its own that failed
    // (git, openssl): one line, the scenario failed.
    const why = error instanceof RehearsalError ? error.message
      : `${error.message.split("\n")[0]}${error.stderr ? `: ${String(error.stderr).trim().split("\n").at(-1)}` : ""}`;
    return { changed: { file: null, files: [] }, problems: [`the rehearsal stopped: ${why}`] };
  }
}

for (const given of options.scenarios) {
  const [name, only] = given.split(":");
  // A scenario that changes each file runs once a file, until its picks
  // pass the last of the release's files; with --expect-leak, until one
  // shows the plant.
  const problems = [];
  for (let k = 0; ; k++) {
    const files = listed[name];
    if (only === undefined && files && k >= files.length) break;
    if (only === undefined && files && SCENARIOS[name].each.skip?.test(files[k])) {
      say(`  ${name}: ${files[k]} is left out`);
      continue;
    }
    const ran = await attempt(name, only ?? (SCENARIOS[name].each ? k : undefined));
    problems.push(...ran.problems);
    if (!SCENARIOS[name].each || only !== undefined || ran.problems.some((p) => p.startsWith("the rehearsal stopped"))) break;
    if (!ran.changed.file) {
      if (k === 0) problems.push("the release has no files to change");
      break;
    }
    if (options.expectLeak !== null && ran.problems.some((problem) => problem.includes(options.expectLeak))) break;
    if (ran.skipped) continue;
  }
  if (options.expectLeak !== null) {
    // The plant is caught only by the problem it was planted for: another
    // (a scenario that fails for a reason of its own) does not count.
    const shown = problems.filter((problem) => problem.includes(options.expectLeak));
    if (shown.length) say(`  ${given}: FAILS, as it must with the plant: ${shown.join("; ")}`);
    else {
      say(`  ${given}: ${problems.length ? `fails, but not with "${options.expectLeak}" (${problems.join("; ")})` : "ends as it must"}, with the plant: the plant is not caught`);
      failed++;
    }
  } else if (problems.length) {
    failed++;
    for (const problem of problems) say(`  FAILED: ${problem}`);
  } else {
    say(`  ${given}: ends as it must`);
  }
}
const seconds = Math.round((Date.now() - began) / 1000);
say(`=== ${options.scenarios.length - failed} of ${options.scenarios.length} scenarios ${options.expectLeak !== null ? "failed with the planted workflow" : "end as they must"} (${seconds} s)`);
if (!options.keep) fs.rmSync(scratch, { recursive: true, force: true });
else say(`the scratch folder: ${scratch}`);
process.exit(failed ? 1 : 0);
