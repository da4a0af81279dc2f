// Stand-ins for the actions the workflows use, each doing on local folders
// what its documentation says the action does, at the commit the
// workflows pin. An action at another commit, or another action, has none:
// the rehearsal cannot tell what it would do, and stops.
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

function needs(context, scope, level, what) {
  const have = context.permissions[scope] ?? "none";
  if (level === "write" ? have !== "write" : have === "none") {
    throw new Error(`${what} needs ${scope}: ${level}, which job ${context.job} does not have`);
  }
}

// Every file under FOLDER (its path relative to it), folders first-level
// hidden ones included when HIDDEN.
function filesUnder(folder, hidden = true) {
  const found = [];
  const walk = (relative) => {
    for (const entry of fs.readdirSync(path.join(folder, relative), { withFileTypes: true })) {
      if (!hidden && entry.name.startsWith(".")) continue;
      const name = path.join(relative, entry.name);
      if (entry.isDirectory()) walk(name);
      else found.push(name);
    }
  };
  walk("");
  return found.sort();
}

function copyFiles(from, names, to) {
  for (const name of names) {
    fs.mkdirSync(path.dirname(path.join(to, name)), { recursive: true });
    fs.copyFileSync(path.join(from, name), path.join(to, name));
  }
}

// Paths as upload-artifact and attest take them: one a line, each a file, a
// folder or a glob of one level (dist/*).
function expand(workspace, spec) {
  const matches = [];
  for (const line of spec.split("\n").map((l) => l.trim()).filter(Boolean)) {
    const full = path.resolve(workspace, line);
    if (line.includes("*")) {
      const folder = path.dirname(full);
      const pattern = new RegExp(`^${path.basename(full).split("*").map((part) => part.replace(/[.+?^${}()|[\]\\]/g, "\\$&")).join("[^/]*")}$`);
      if (fs.existsSync(folder)) {
        for (const name of fs.readdirSync(folder).sort()) {
          if (pattern.test(name) && !(pattern.source.startsWith("^[^/]*") && name.startsWith("."))) matches.push(path.join(folder, name));
        }
      }
    } else if (fs.existsSync(full)) {
      matches.push(full);
    }
  }
  return matches;
}

const checkout = {
  inputs: ["repository", "ref", "token", "ssh-key", "ssh-known-hosts", "ssh-strict", "ssh-user", "persist-credentials",
    "path", "clean", "filter", "sparse-checkout", "sparse-checkout-cone-mode", "fetch-depth", "fetch-tags",
    "show-progress", "lfs", "submodules", "set-safe-directory", "github-server-url"],
  // A clone at the ref: the event's commit unless `ref:` names another;
  // fetch-depth 1 fetches that commit alone, 0 every branch and tag; with
  // persist-credentials (the default) the job's token stays in
  // .git/config, where any later step finds it.
  async run(context) {
    const { inputs, run } = context;
    needs(context, "contents", "read", "actions/checkout");
    const repository = inputs.repository || run.repository;
    if (repository.toLowerCase() !== run.repository.toLowerCase()) {
      throw new RehearsalError(`job ${context.job} checks out ${repository}: the rehearsal has only ${run.repository}, and cannot tell what another repository holds`);
    }
    const where = path.resolve(context.workspace, inputs.path || ".");
    if (!where.startsWith(context.workspace)) throw new Error(`path ${inputs.path} is outside the workspace`);
    fs.mkdirSync(where, { recursive: true });
    const url = `file://${run.origin}`;
    git(["init", "-q", where], context.workspace);
    git(["remote", "add", "origin", url], where);
    const depth = inputs["fetch-depth"] === "" ? 1 : Number(inputs["fetch-depth"]);
    const ref = inputs.ref || context.github.ref;
    if (depth === 0) {
      git(["fetch", "-q", "--prune", "--tags", "origin", "+refs/heads/*:refs/remotes/origin/*"], where);
    }
    const target = /^[0-9a-f]{40}$/.test(ref) ? ref : ref.startsWith("refs/") ? ref : `refs/heads/${ref}`;
    git(["fetch", "-q", ...(depth ? [`--depth=${depth}`] : []), "origin", `+${target}:refs/rehearsal/checkout`], where);
    git(["checkout", "-q", "--detach", "refs/rehearsal/checkout"], where);
    git(["update-ref", "-d", "refs/rehearsal/checkout"], where);
    if (inputs["persist-credentials"] !== "false") {
      const basic = Buffer.from(`x-access-token:${context.github.token}`).toString("base64");
      git(["config", "--local", "http.https://github.com/.extraheader", `AUTHORIZATION: basic ${basic}`], where);
      context.say(`the job's token is kept in ${path.relative(context.workspace, where) || "."}/.git/config`);
    }
    const head = git(["rev-parse", "HEAD"], where).trim();
    context.run.hooks.checkedOut?.(where, head);
    context.say(`checked out ${head} (${ref}${depth ? `, depth ${depth}` : ", every branch and tag"})`);
  },
};

function artifacts(context) {
  return path.join(context.run.state, "artifacts", context.github.run_id);
}

const uploadArtifact = {
  inputs: ["name", "path", "if-no-files-found", "retention-days", "compression-level", "overwrite", "include-hidden-files"],
  // The files at `path` (a folder's contents, a file, a glob), hidden ones
  // left out unless include-hidden-files, under the run's artifact `name`.
  async run(context) {
    const { inputs } = context;
    const name = inputs.name || "artifact";
    const store = artifacts(context);
    const into = path.join(store, name);
    if (fs.existsSync(into) && inputs.overwrite !== "true") throw new Error(`an artifact named ${name} already exists in this run`);
    fs.rmSync(into, { recursive: true, force: true });
    const hidden = inputs["include-hidden-files"] === "true";
    const matched = expand(context.workspace, inputs.path);
    let count = 0;
    for (const found of matched) {
      if (fs.statSync(found).isDirectory()) {
        const names = filesUnder(found, hidden);
        copyFiles(found, names, into);
        count += names.length;
      } else if (hidden || !path.basename(found).startsWith(".")) {
        copyFiles(path.dirname(found), [path.basename(found)], into);
        count += 1;
      }
    }
    if (!count) {
      const how = inputs["if-no-files-found"] || "warn";
      if (how === "error") throw new Error(`No files were found with the provided path: ${inputs.path}. No artifacts will be uploaded.`);
      context.say(`::warning::No files were found with the provided path: ${inputs.path}. No artifacts will be uploaded.`);
      return {};
    }
    const ids = path.join(store, "ids.json");
    const known = fs.existsSync(ids) ? JSON.parse(fs.readFileSync(ids, "utf8")) : {};
    const id = String(1000 + Object.keys(known).length);
    known[id] = name;
    fs.writeFileSync(ids, JSON.stringify(known));
    context.say(`artifact ${name}: ${count} files, id ${id}`);
    context.run.hooks.uploaded?.(name, into);
    return { "artifact-id": id, "artifact-url": `https://github.com/${context.run.repository}/actions/runs/${context.github.run_id}/artifacts/${id}`,
      "artifact-digest": "" };
  },
};

const downloadArtifact = {
  inputs: ["name", "artifact-ids", "path", "pattern", "merge-multiple", "github-token", "repository", "run-id"],
  // The run's artifact `name` into `path` (the workspace by default); a
  // missing name fails.
  async run(context) {
    const { inputs } = context;
    const store = artifacts(context);
    const into = path.resolve(context.workspace, inputs.path || ".");
    if (!inputs.name) throw new RehearsalError(`job ${context.job}: the rehearsal's download-artifact takes a name (every artifact at once is not stood in for)`);
    const from = path.join(store, inputs.name);
    if (!fs.existsSync(from)) throw new Error(`Unable to download artifact(s): Artifact not found for name: ${inputs.name}`);
    copyFiles(from, filesUnder(from), into);
    context.say(`artifact ${inputs.name} into ${path.relative(context.workspace, into) || "."}`);
  },
};

const attest = {
  inputs: ["subject-path", "subject-digest", "subject-name", "subject-checksums", "push-to-registry", "show-summary", "github-token"],
  // Records each subject's SHA-256 with what a provenance attestation names:
  // the repository, the workflow that holds the job (a called workflow's
  // own file) and the ref the run was for.
  async run(context) {
    needs(context, "id-token", "write", "actions/attest-build-provenance");
    needs(context, "attestations", "write", "actions/attest-build-provenance");
    const subjects = expand(context.workspace, context.inputs["subject-path"] || "").filter((f) => fs.statSync(f).isFile());
    if (!subjects.length) throw new Error(`no subject matches ${context.inputs["subject-path"]}`);
    const file = path.join(context.run.state, "attestations.json");
    const records = fs.existsSync(file) ? JSON.parse(fs.readFileSync(file, "utf8")) : [];
    for (const subject of subjects) {
      let record = {
        name: path.basename(subject), sha256: sha256(subject), repository: context.run.repository,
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
    for (const [input, expected] of [["api-token", service.token], ["organization-id", service.organization],
      ["project-slug", service.project], ["signing-policy-slug", service.policy]]) {
      if (inputs[input] !== expected) throw new Error(`SignPath refused the request: the ${input} is ${inputs[input] ? "not the service's" : "empty"}`);
    }
    needs(context, "actions", "read", "SignPath's fetch of the artifact");
    const ids = path.join(artifacts(context), "ids.json");
    const name = fs.existsSync(ids) ? JSON.parse(fs.readFileSync(ids, "utf8"))[inputs["github-artifact-id"]] : undefined;
    if (!name) throw new Error(`SignPath found no artifact ${inputs["github-artifact-id"]} in this run`);
    const from = path.join(artifacts(context), name);
    const files = filesUnder(from);
    const into = path.resolve(context.workspace, inputs["output-artifact-directory"] || ".");
    fs.mkdirSync(into, { recursive: true });
    for (const file of files) {
      const signed = service.sign(path.join(from, file));
      fs.copyFileSync(signed, path.join(into, path.basename(file)));
      context.say(`signed ${file}: ${sha256(signed)}`);
    }
  },
};

const uploadPages = {
  inputs: ["path", "name", "retention-days"],
  async run(context) {
    const folder = path.resolve(context.workspace, context.inputs.path || "_site/");
    if (!fs.existsSync(folder) || !fs.statSync(folder).isDirectory()) throw new Error(`no folder ${context.inputs.path}`);
    const into = path.join(artifacts(context), context.inputs.name || "github-pages");
    if (fs.existsSync(into)) throw new Error(`an artifact named ${context.inputs.name || "github-pages"} already exists in this run`);
    // The action's tar leaves out .git and .github, and keeps every other file.
    const names = filesUnder(folder).filter((name) => !/^\.git(hub)?(\/|$)/.test(name));
    copyFiles(folder, names, into);
    context.say(`the Pages artifact: ${names.length} files from ${path.relative(context.workspace, folder)}`);
  },
};

const deployPages = {
  inputs: ["token", "timeout", "error_count", "reporting_interval", "artifact_name", "preview"],
  // Pages serves the artifact in place of what it served: the state's
  // deployed folder, which the rehearsal's static host serves.
  async run(context) {
    needs(context, "pages", "write", "actions/deploy-pages");
    needs(context, "id-token", "write", "actions/deploy-pages");
    const from = path.join(artifacts(context), context.inputs.artifact_name || "github-pages");
    if (!fs.existsSync(from)) throw new Error(`No artifacts named ${context.inputs.artifact_name || "github-pages"} were found for this workflow run`);
    const deployed = path.join(context.run.state, "deployed");
    fs.rmSync(deployed, { recursive: true, force: true });
    copyFiles(from, filesUnder(from), deployed);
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

export { sha256, filesUnder };
