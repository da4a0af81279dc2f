// Runs a workflow's jobs on this machine as GitHub runs them, in a scratch
// folder: jobs by GitHub's rules for the graph (walk, below), each with its
// `if:`, permissions, environment, env and outputs, and the failed ones run
// again at the next attempt (rerunFailed); the contexts as GitHub gives
// them for the event, a field it lacks refused (./workflow.mjs, STRICT);
// each step with its `if:`, env,
// continue-on-error, working-directory and shell, or an action's stand-in
// (./actions.mjs). What the jobs do to "GitHub" (releases, attestations,
// artifacts, Pages) lands in the state folder that ./bin/gh and the
// stand-ins share (./bin/gh says its layout). A job's `container:` is not
// started: its steps run here, with this machine's packages (./bin/apt-get
// installs nothing, ./bin/sudo refuses), each job with a workspace, a home
// and a token of its own. A secret the settings do not name stands for a
// maintainer's token. Each step runs in the job's sandbox (./sandbox.mjs),
// which reaches the state only through gh.
//
// What GitHub would refuse, or what the rehearsal cannot stand in for (a
// shell or an action it does not know, a workflow that calls itself),
// stops the rehearsal with RehearsalError: never skipped silently.
import crypto from "node:crypto";
import fs from "node:fs";
import path from "node:path";
import { asString, Expr, loadWorkflow, readWorkflowText, RehearsalError, resolve, truthy, WorkflowError } from "./workflow.mjs";
import { standIn } from "./actions.mjs";
import { sandboxed } from "./sandbox.mjs";

export { RehearsalError };

// How GitHub runs a `run:` script for each `shell:` ({0}: the script's
// file); without one, bash -e on a runner, sh -e in a container.
const SHELLS = {
  bash: ["bash", "--noprofile", "--norc", "-eo", "pipefail", "{0}"],
  sh: ["sh", "-e", "{0}"],
  python: ["/usr/bin/python3", "{0}"],
};
const PASSED_THROUGH = /^(https?_proxy|no_proxy|HTTPS?_PROXY|NO_PROXY|NODE_EXTRA_CA_CERTS|SSL_CERT_DIR|TZ)$/;
const DEFAULT_SHELL = { runner: ["bash", "-e", "{0}"], container: ["sh", "-e", "{0}"] };

// The scopes a job's token may have; GitHub's default for a job that sets
// none (a repository's restricted default) is contents and packages read.
const SCOPES = ["actions", "attestations", "checks", "contents", "deployments", "id-token", "issues",
  "discussions", "packages", "pages", "pull-requests", "repository-projects", "security-events", "statuses"];
const LEVEL = { none: 0, read: 1, write: 2 };

export function permissionsOf(declared, fallback) {
  if (declared === undefined) return fallback ?? { contents: "read", packages: "read" };
  if (declared === "write-all" || declared === "read-all") {
    return Object.fromEntries(SCOPES.map((scope) => [scope, declared.slice(0, -4)]));
  }
  if (declared && typeof declared === "object") return { ...declared };
  return {};
}

// A job called through a reusable workflow gets no more than its caller.
function capped(permissions, cap) {
  if (!cap) return permissions;
  const result = {};
  for (const [scope, level] of Object.entries(permissions)) {
    const limit = cap[scope] ?? "none";
    result[scope] = LEVEL[level] <= LEVEL[limit] ? level : limit;
  }
  return result;
}

// The default variables, which the runner sets itself, after a step's
// env: (GitHub's documentation: those named GITHUB_* and RUNNER_* cannot
// be overwritten; another GITHUB_ name, GITHUB_TOKEN say, is a workflow's
// own). A workflow that sets one, in an env: or through $GITHUB_ENV, is
// refused: on GitHub the value it names would not be the one its steps see.
const RUNNERS_OWN = new Set(["ACTION", "ACTION_PATH", "ACTION_REPOSITORY", "ACTIONS", "ACTOR", "ACTOR_ID", "API_URL",
  "BASE_REF", "ENV", "EVENT_NAME", "EVENT_PATH", "GRAPHQL_URL", "HEAD_REF", "JOB", "OUTPUT", "PATH", "REF", "REF_NAME",
  "REF_PROTECTED", "REF_TYPE", "REPOSITORY", "REPOSITORY_ID", "REPOSITORY_OWNER", "REPOSITORY_OWNER_ID", "RETENTION_DAYS",
  "RUN_ATTEMPT", "RUN_ID", "RUN_NUMBER", "SERVER_URL", "SHA", "STATE", "STEP_SUMMARY", "TRIGGERING_ACTOR", "WORKFLOW",
  "WORKFLOW_REF", "WORKFLOW_SHA", "WORKSPACE"].map((name) => `GITHUB_${name}`)
  .concat(["ARCH", "DEBUG", "ENVIRONMENT", "NAME", "OS", "TEMP", "TOOL_CACHE"].map((name) => `RUNNER_${name}`)));
const isRunnersOwn = (name) => RUNNERS_OWN.has(name.toUpperCase());

function runnersOwn(base) {
  return Object.fromEntries(Object.entries(base).filter(([key]) => isRunnersOwn(key)));
}

// An env: level as strings, its expressions evaluated with CONTEXTS.
function envOf(level, contexts, where) {
  const values = Object.fromEntries(Object.entries(resolve(level || {}, contexts)).map(([key, v]) => [key, asString(v)]));
  const own = Object.keys(values).find(isRunnersOwn);
  if (own) throw new RehearsalError(`${where} sets ${own}, which GitHub's runner sets itself after it, so no step would see that value`);
  return values;
}

// The outputs a step wrote to $GITHUB_OUTPUT (or $GITHUB_ENV): NAME=VALUE
// lines and NAME<<DELIMITER blocks.
function readCommandFile(file) {
  const values = {};
  const lines = fs.existsSync(file) ? fs.readFileSync(file, "utf8").split("\n") : [];
  for (let k = 0; k < lines.length; k++) {
    const line = lines[k];
    const block = /^([^=<]+)<<(.+)$/.exec(line);
    if (block) {
      const body = [];
      for (k++; k < lines.length && lines[k] !== block[2]; k++) body.push(lines[k]);
      if (k >= lines.length) throw new RehearsalError(`${file}: ${block[1]}<<${block[2]} is never closed`);
      values[block[1]] = body.join("\n");
    } else if (line.includes("=")) {
      values[line.slice(0, line.indexOf("="))] = line.slice(line.indexOf("=") + 1);
    } else if (line.trim()) {
      throw new RehearsalError(`${file}: a line GitHub would refuse: ${line}`);
    }
  }
  return values;
}

// ---- the job graph, by GitHub's rules ---------------------------------------
// A job starts once every job it needs has ended; among those ready, in
// the file's order. Its `if:` (the parser adds GitHub's implicit
// success() to one that calls no status function) sees the status
// functions over ALL its ancestors, the jobs it needs and every job those
// need, as GitHub evaluates them (its documentation says so of failure();
// of success(), actions/runner issue 2205 and a measured tag run show it):
//   success()    every ancestor ended in success (a skipped one is not)
//   failure()    some ancestor ended in failure
//   cancelled()  the run was cancelled (never, here)
//   always()     true
// `needs` holds the direct needs alone, each {result, outputs}: result is
// success, failure, cancelled or skipped, and a skipped job's outputs are
// empty. A job whose continue-on-error holds ends in success for every
// later job (the step that failed is in its log). A job that calls a
// workflow ends in failure when one of the called jobs failed.
//
// Whether a called workflow's jobs look past the call, at the caller's
// ancestors, is not written anywhere: a called job whose if: would end
// otherwise with them (call.inherited) than without is refused, so that a
// workflow rehearsed here runs the same on GitHub either way.
//
// Re-run failed jobs (call.previous, the attempt before's {JOB: result}):
// each job that failed or was cancelled runs again, and so does every job
// that needs one of them, directly or not; every other keeps its result
// and outputs (its artifacts stay in the run).

export function ancestorsOf(jobs, id) {
  const byId = new Map(jobs.map((job) => [job.id, job]));
  const found = new Set();
  const visit = (name) => {
    for (const need of byId.get(name)?.needs || []) {
      if (!found.has(need)) {
        found.add(need);
        visit(need);
      }
    }
  };
  visit(id);
  return found;
}

export function statusOver(results, cancelled = false) {
  return {
    success: !cancelled && results.every((result) => result === "success"),
    failure: results.includes("failure"),
    always: true,
    cancelled,
  };
}

// WORKFLOW: loadWorkflow's; CALL: {github, inputs, vars, inherited,
// previous, depth, chain}; EXECUTE(job, needs, contexts, graph) runs one
// job and gives {result, outputs}; SAY, a line of the log; SKIPPED, where
// each skipped job is noted as {job, if}.
export async function walk(workflow, { call, execute, say = () => {}, skipped = [] }) {
  const done = {};
  const ids = workflow.jobs.map((job) => job.id);
  for (const job of workflow.jobs) {
    for (const need of job.needs) {
      if (!ids.includes(need)) throw new RehearsalError(`${workflow.file}: job ${job.id} needs ${need}, which is not a job`);
    }
  }
  const again = new Set();
  if (call.previous) {
    for (const job of workflow.jobs) {
      const before = call.previous[job.id]?.result;
      if (before === undefined || before === "failure" || before === "cancelled") again.add(job.id);
    }
    for (const job of workflow.jobs) {
      if ([...ancestorsOf(workflow.jobs, job.id)].some((ancestor) => again.has(ancestor))) again.add(job.id);
    }
  }
  while (Object.keys(done).length < workflow.jobs.length) {
    const job = workflow.jobs.find((one) => !(one.id in done) && one.needs.every((need) => need in done));
    if (!job) throw new RehearsalError(`${workflow.file}: the jobs' needs make a cycle`);
    const label = call.depth ? `${call.chain.at(-1)} ${job.id}` : job.id;
    if (call.previous && !again.has(job.id)) {
      done[job.id] = call.previous[job.id];
      say(`  ${label}: ${done[job.id].result}, kept from the attempt before`);
      continue;
    }
    const needs = Object.fromEntries(job.needs.map((need) => [need, { result: done[need].result, outputs: done[need].outputs }]));
    const ancestors = [...ancestorsOf(workflow.jobs, job.id)].map((id) => done[id].result);
    const contexts = { github: call.github, needs, inputs: call.inputs, vars: { ...call.vars } };
    const runs = truthy(job.if, contexts, statusOver(ancestors));
    if (call.inherited && truthy(job.if, contexts, statusOver([...ancestors, ...call.inherited])) !== runs) {
      throw new RehearsalError(`${workflow.file}: job ${job.id}'s if: (${job.if}) ends otherwise when its status functions ` +
        `see the calling job's ancestors (${call.inherited.join(", ")}), which the rehearsal cannot tell GitHub does or not: ` +
        "write its if: so that it does not depend on them (!cancelled() and each need's result)");
    }
    if (!runs) {
      say(`  ${label}: skipped (if: ${job.if})`);
      skipped.push({ job: label, if: job.if });
      done[job.id] = { result: "skipped", outputs: {} };
      continue;
    }
    const ended = await execute(job, needs, contexts, { ancestors, previous: call.previous?.[job.id] });
    if (ended.result === "failure" && job.raw["continue-on-error"] !== undefined) {
      const mayFail = job.raw["continue-on-error"] instanceof Expr
        ? truthy(job.raw["continue-on-error"].text, contexts, statusOver(ancestors)) : job.raw["continue-on-error"] === true;
      if (mayFail) {
        say(`  ${label}: failed, and counts as a success (continue-on-error)`);
        ended.result = "success";
      }
    }
    done[job.id] = ended;
  }
  return done;
}

// A run of the release: the state GitHub keeps for the repository, and the
// settings (secrets, variables, environments) a scenario gives it.
export class Run {
  // scratch: the scenario's folder; repository: OWNER/REPO; origin: the
  // bare clone that stands for GitHub's copy; settings: {secrets, vars,
  // environments: {NAME: {secrets, vars, refs: RegExp}}}; workflows: the
  // folder the workflows are read from; log: where each step's output goes.
  constructor({ scratch, repository, origin, settings, workflows, hooks = {}, tools, say }) {
    Object.assign(this, { scratch, repository, origin, settings, workflows, hooks, tools, say });
    this.state = path.join(scratch, "github");
    this.logs = path.join(scratch, "logs");
    for (const folder of [this.state, this.logs, path.join(this.state, "artifacts")]) fs.mkdirSync(folder, { recursive: true });
    this.jobCount = 0;
    this.failures = [];  // {job, step, lines}: each failed step, its errors and last lines
    this.skipped = [];  // {job, if}: each job skipped, by its if: or its ancestors
  }

  // Runs FILE (a name in .github/workflows) for EVENT; GITHUB: the github
  // context's event fields (ref, sha ...); INPUTS for workflow_dispatch.
  // KEPT: jobs that have ended already ({JOB: {result, outputs}}), whose
  // artifacts the state holds: they are not run again (as a re-run keeps
  // the jobs that passed), the others run.
  async runWorkflow(file, github, inputs = {}, kept = {}) {
    const workflow = await this.load(file);
    const event = github.event_name;
    if (!(event in workflow.events)) throw new RehearsalError(`${file} does not run on ${event}`);
    if (event === "workflow_dispatch") inputs = this.inputsOf(workflow, "workflow_dispatch", inputs, file);
    // The workflow's own fields of the context; a called workflow's jobs see
    // the caller's, as on GitHub.
    github = { ...github, workflow: workflow.document.name ?? `.github/workflows/${file}`,
      workflow_ref: `${this.repository}/.github/workflows/${file}@${github.ref}`, workflow_sha: github.sha };
    this.attempt = Number(github.run_attempt);
    const call = { github, inputs, vars: this.settings.vars, secrets: null, cap: null, depth: 0, chain: [file],
      ...(Object.keys(kept).length ? { previous: kept } : {}) };
    this.last = { workflow, call, done: await this.runJobs(workflow, call) };
    return this.last.done;
  }

  // The run's failed jobs run again ("Re-run failed jobs"), at the next
  // attempt, as walk says; the same actor re-runs them.
  async rerunFailed() {
    const { workflow, call, done } = this.last;
    const attempt = String(++this.attempt);
    const again = { ...call, github: { ...call.github, run_attempt: attempt }, previous: done };
    this.last = { workflow, call: again, done: await this.runJobs(workflow, again) };
    return this.last.done;
  }

  async load(file) {
    const where = path.join(this.workflows, file);
    if (!fs.existsSync(where)) throw new RehearsalError(`no workflow ${file}`);
    try {
      return await loadWorkflow(`.github/workflows/${file}`, readWorkflowText(where, `.github/workflows/${file}`));
    } catch (error) {
      if (error instanceof WorkflowError) throw new RehearsalError(error.message);
      throw error;
    }
  }

  inputsOf(workflow, event, given, file) {
    const declared = workflow.events[event]?.inputs || {};
    const inputs = {};
    for (const name of Object.keys(given)) {
      if (!(name in declared)) throw new RehearsalError(`${file} has no input ${name} on ${event}`);
    }
    for (const [name, config] of Object.entries(declared)) {
      let value = given[name] ?? config.default;
      if (value === undefined && config.required) throw new RehearsalError(`${file}: the input ${name} is required`);
      if (config.type === "boolean") value = value === true || value === "true";
      else if (config.type === "number") value = Number(value);
      else value = asString(value);
      inputs[name] = value;
    }
    return inputs;
  }

  // The jobs of WORKFLOW by GitHub's rules for the graph (walk, below);
  // each job that runs, by runJob. Returns {JOB: {result, outputs, jobs}}.
  async runJobs(workflow, call) {
    return walk(workflow, {
      call, say: this.say, skipped: this.skipped,
      execute: (job, needs, contexts, graph) => this.runJob(workflow, job, needs, contexts, call, graph),
    });
  }

  async runJob(workflow, job, needs, contexts, call, graph) {
    const label = call.depth ? `${call.chain.at(-1)} ${job.id}` : job.id;
    const { vars } = contexts;
    for (const key of ["strategy", "services"]) {
      if (job.raw[key] !== undefined) throw new RehearsalError(`job ${label} has ${key}:, which the rehearsal does not run`);
    }
    const permissions = capped(permissionsOf(job.raw.permissions, permissionsOf(workflow.document.permissions)), call.cap);
    if (job.type === "reusableWorkflowJob") return this.callWorkflow(workflow, job, contexts, permissions, call, label, graph);

    let environment = job.raw.environment;
    environment = resolve(environment && typeof environment === "object" ? environment.name : environment, contexts);
    let secrets = call.secrets ?? { ...this.settings.secrets };
    if (environment) {
      const rules = this.settings.environments[environment];
      if (!rules) throw new RehearsalError(`job ${label} names the environment ${environment}, which this repository lacks`);
      if (!rules.refs.test(call.github.ref)) {
        this.say(`  ${label}: failure: the environment ${environment} does not allow ${call.github.ref}`);
        this.failures.push({ job: label, step: "environment", lines: [`${environment} does not allow ${call.github.ref}`] });
        return { result: "failure", outputs: {} };
      }
      secrets = { ...secrets, ...rules.secrets };
      Object.assign(vars, rules.vars);
    }
    const where = path.join(this.scratch, "jobs", `${++this.jobCount}-${job.id}`);
    const workspace = path.join(where, "workspace");
    for (const folder of ["workspace", "home", "temp"]) fs.mkdirSync(path.join(where, folder), { recursive: true });
    const token = `ghs_rehearsal_${crypto.randomBytes(12).toString("hex")}`;
    this.grant(token, permissions, label);
    secrets = { ...secrets, GITHUB_TOKEN: token };
    // A secret the repository's settings do not name (none but the signing
    // token) stands for the worst it could be: a maintainer's token, which
    // may do anything a maintainer may, whatever the job's permissions.
    for (const [, name] of JSON.stringify(job.raw).matchAll(/secrets\.([A-Za-z_][A-Za-z0-9_]*)/g)) {
      if (!(name in secrets) && !this.settings.knownSecrets.includes(name)) {
        secrets[name] = `ghp_maintainer_${crypto.randomBytes(12).toString("hex")}`;
        this.grant(secrets[name], permissionsOf("write-all"), `a maintainer (secrets.${name})`);
      }
    }
    const github = { ...call.github, token, job: job.id, workspace };
    const runner = { os: "Linux", arch: "X64", name: `GitHub Actions ${this.jobCount}`, environment: "github-hosted",
      temp: path.join(where, "temp"), tool_cache: path.join(where, "tool-cache"), debug: null };
    fs.mkdirSync(runner.tool_cache);
    const defaults = { ...workflow.document.defaults?.run, ...job.raw.defaults?.run };
    const base = {
      HOME: path.join(where, "home"),
      PATH: `${this.tools}:${process.env.PATH}`,
      LANG: "C.UTF-8",
      CI: "true",
      GITHUB_ACTIONS: "true",
      GITHUB_WORKSPACE: workspace,
      GITHUB_REPOSITORY: this.repository,
      GITHUB_REPOSITORY_OWNER: this.repository.split("/")[0],
      GITHUB_REF: github.ref,
      GITHUB_REF_NAME: github.ref_name,
      GITHUB_REF_TYPE: github.ref_type,
      GITHUB_SHA: github.sha,
      GITHUB_EVENT_NAME: github.event_name,
      GITHUB_WORKFLOW: github.workflow,
      GITHUB_WORKFLOW_REF: github.workflow_ref,
      GITHUB_WORKFLOW_SHA: github.workflow_sha,
      GITHUB_JOB: job.id,
      GITHUB_RUN_ID: github.run_id,
      GITHUB_RUN_NUMBER: github.run_number,
      GITHUB_RUN_ATTEMPT: github.run_attempt,
      GITHUB_ACTOR: github.actor,
      GITHUB_TRIGGERING_ACTOR: github.triggering_actor,
      ...(github.ref_protected === undefined ? {} : { GITHUB_REF_PROTECTED: String(github.ref_protected) }),
      GITHUB_BASE_REF: github.base_ref,
      GITHUB_HEAD_REF: github.head_ref,
      GITHUB_SERVER_URL: github.server_url,
      GITHUB_API_URL: github.api_url,
      GITHUB_GRAPHQL_URL: github.graphql_url,
      RUNNER_OS: runner.os,
      RUNNER_ARCH: runner.arch,
      RUNNER_NAME: runner.name,
      RUNNER_ENVIRONMENT: runner.environment,
      RUNNER_TEMP: runner.temp,
      RUNNER_TOOL_CACHE: runner.tool_cache,
      QUICKPICK_REHEARSAL_STATE: this.state,
      // The machine's way out to the network (its proxy, the proxy's CA),
      // which the runner's machine has too, for npm.
      ...Object.fromEntries(Object.entries(process.env).filter(([key]) => PASSED_THROUGH.test(key))),
      ...this.settings.extraEnv,
    };
    const jobContexts = { ...contexts, github, vars, secrets, inputs: call.inputs, matrix: {}, strategy: {},
      runner, job: { status: "success" } };
    const env = {};
    for (const [place, level] of [["the workflow's env:", workflow.document.env], [`job ${label}'s env:`, job.raw.env]]) {
      Object.assign(env, envOf(level, { ...jobContexts, env }, place));
    }
    const steps = {};
    let jobStatus = "success";
    const extraPath = [];
    this.say(`  ${label}: running${environment ? ` in the environment ${environment}` : ""}`);
    const timeout = (Number(job.raw["timeout-minutes"]) || 360) * 60 * 1000;
    const begun = Date.now();
    for (const [k, step] of job.steps.entries()) {
      const raw = step.raw;
      const id = raw.id ?? `__step${k}`;
      const name = raw.name ?? (raw.uses ? `uses ${raw.uses}` : `run ${String(raw.run).split("\n")[0]}`);
      const stepStatus = { success: jobStatus === "success", failure: jobStatus === "failure", always: true, cancelled: false };
      const stepContexts = { ...jobContexts, env, steps, job: { status: jobStatus } };
      if (!truthy(step.if, stepContexts, stepStatus)) {
        steps[id] = { outputs: {}, outcome: "skipped", conclusion: "skipped" };
        continue;
      }
      const stepEnv = { ...env, ...envOf(raw.env, stepContexts, `job ${label}, step ${name}: its env:`) };
      const files = {};
      for (const kind of ["output", "env", "path", "step_summary"]) {
        files[kind] = path.join(where, "temp", `${kind}-${k}`);
        fs.writeFileSync(files[kind], "");
      }
      const processEnv = {
        ...base, ...stepEnv, ...runnersOwn(base),
        // A PATH the workflow, the job or the step sets is the one used, as
        // the runner uses it, with $GITHUB_PATH's folders before it.
        PATH: [...extraPath, stepEnv.PATH ?? base.PATH].join(":"),
        GITHUB_OUTPUT: files.output, GITHUB_ENV: files.env, GITHUB_PATH: files.path, GITHUB_STEP_SUMMARY: files.step_summary,
      };
      const log = path.join(this.logs, `${path.basename(where)}-${k + 1}.log`);
      let ok, lines, outputs = {};
      const left = timeout - (Date.now() - begun);
      if (raw.run !== undefined) {
        const script = asString(resolve(raw.run, stepContexts));
        const shell = this.shellOf(raw.shell ?? defaults.shell, job.raw.container, label, name);
        const cwd = path.resolve(workspace, asString(resolve(raw["working-directory"] ?? defaults["working-directory"] ?? ".", stepContexts)));
        if (!fs.existsSync(cwd)) throw new RehearsalError(`job ${label}, step ${name}: no working directory ${path.relative(workspace, cwd)}`);
        const file = path.join(where, "temp", `step-${k}${shell[0].includes("python") ? ".py" : ".sh"}`);
        fs.writeFileSync(file, script);
        ({ ok, lines } = await this.spawn(shell.map((word) => word.replace("{0}", file)), cwd, processEnv, log, left, where));
      } else if (raw.uses !== undefined) {
        const uses = asString(raw.uses);
        const action = standIn(uses);
        if (!action) throw new RehearsalError(`job ${label}: the rehearsal has no stand-in for ${uses}, so it cannot tell what it does`);
        const inputs = Object.fromEntries(Object.entries(resolve(raw.with || {}, stepContexts)).map(([key, v]) => [key, asString(v)]));
        for (const key of Object.keys(inputs)) {
          if (!action.inputs.includes(key)) throw new RehearsalError(`job ${label}: ${uses} has no input ${key}`);
        }
        const lineLog = [];
        try {
          outputs = await action.run({ run: this, uses, inputs, workspace, env: processEnv, job: label, jobId: job.id,
            permissions, call, github, environment, secrets, say: (line) => lineLog.push(line) }) || {};
          ok = true;
        } catch (error) {
          if (error instanceof RehearsalError) throw error;
          lineLog.push(`::error::${error.message}`);
          ok = false;
        }
        fs.writeFileSync(log, lineLog.join("\n") + "\n");
        lines = lineLog;
      } else {
        throw new RehearsalError(`job ${label}: step ${name} neither runs nor uses anything`);
      }
      const continueOnError = raw["continue-on-error"] instanceof Expr
        ? truthy(raw["continue-on-error"].text, stepContexts, stepStatus) : raw["continue-on-error"] === true;
      Object.assign(outputs, readCommandFile(files.output));
      Object.assign(env, envOf(readCommandFile(files.env), {}, `job ${label}, step ${name}: its $GITHUB_ENV`));
      extraPath.unshift(...fs.readFileSync(files.path, "utf8").split("\n").filter(Boolean).reverse());
      const outcome = ok ? "success" : "failure";
      steps[id] = { outputs, outcome, conclusion: !ok && continueOnError ? "success" : outcome };
      for (const line of lines.filter((l) => /^::(error|warning)/.test(l))) this.say(`    ${line.replace(/^::(\w+)[^:]*::/, "$1: ")}`);
      if (!ok) {
        const errors = lines.filter((l) => l.startsWith("::error"));
        this.failures.push({ job: label, step: name, lines: errors.length ? errors : lines.slice(-3) });
        this.say(`    step "${name}" failed${continueOnError ? " (continue-on-error)" : ""}; its log: ${path.relative(this.scratch, log)}`);
        if (!errors.length) for (const line of lines.slice(-3)) this.say(`      ${line}`);
        if (!continueOnError) jobStatus = "failure";
      }
    }
    const outputs = Object.fromEntries(Object.entries(resolve(job.raw.outputs || {}, { ...jobContexts, steps, env }))
      .map(([key, v]) => [key, asString(v)]));
    this.say(`  ${label}: ${jobStatus} (${Math.round((Date.now() - begun) / 1000)} s)`);
    this.hooks.jobEnded?.(job.id, path.join(this.state, "artifacts", call.github.run_id));
    return { result: jobStatus, outputs };
  }

  shellOf(shell, container, label, name) {
    if (shell === undefined) return container ? DEFAULT_SHELL.container : DEFAULT_SHELL.runner;
    const words = asString(shell).trim().split(/\s+/);
    if (words.length === 1 && SHELLS[words[0]]) return SHELLS[words[0]];
    throw new RehearsalError(`job ${label}, step ${name}: the shell "${asString(shell)}" is not one the rehearsal knows how GitHub runs`);
  }

  // The step's process, in the job's sandbox (./sandbox.mjs): nothing it
  // writes outside the job's folder reaches this machine or the state.
  async spawn(command, cwd, env, log, timeout, where) {
    const ran = await sandboxed({ run: this, job: where, command, cwd, env, timeout });
    fs.writeFileSync(log, `${ran.text}${ran.status === 0 ? "" : `(status ${ran.status ?? "none"})\n`}`);
    const lines = ran.text.split("\n").filter((line) => line.length);
    if (ran.timedOut) lines.push("::error::the job's time limit (timeout-minutes) passed");
    else if (ran.error) throw new RehearsalError(`${command[0]}: ${ran.error.message}`);
    return { ok: ran.status === 0, lines };
  }

  // A reusable workflow of this repository, at the caller's commit.
  async callWorkflow(workflow, job, contexts, permissions, call, label, graph) {
    const uses = asString(job.raw.uses);
    const local = /^\.\/\.github\/workflows\/([^/]+\.ya?ml)$/.exec(uses);
    if (!local) throw new RehearsalError(`job ${label} calls ${uses}: the rehearsal runs only this repository's workflows`);
    if (call.chain.includes(local[1])) {
      throw new RehearsalError(`job ${label} calls ${local[1]}, which is already running (${call.chain.join(" → ")}): GitHub refuses a workflow that calls itself`);
    }
    if (call.depth >= 3) throw new RehearsalError(`job ${label}: reusable workflows nest deeper than GitHub allows`);
    const called = await this.load(local[1]);
    if (!called.events.workflow_call) throw new RehearsalError(`job ${label} calls ${local[1]}, which has no workflow_call trigger`);
    const given = Object.fromEntries(Object.entries(resolve(job.raw.with || {}, contexts)));
    const inputs = this.inputsOf(called, "workflow_call", given, local[1]);
    let secrets = {};
    if (job.raw.secrets === "inherit") secrets = call.secrets ?? { ...this.settings.secrets };
    else if (job.raw.secrets) secrets = resolve(job.raw.secrets, { ...contexts, secrets: call.secrets ?? this.settings.secrets });
    this.say(`  ${label}: calls ${local[1]} with ${JSON.stringify(inputs)}`);
    // The called jobs' status functions may look past the call, at the
    // caller's ancestors (the caller itself is running, so a success):
    // walk refuses a called job whose if: would end otherwise if they did.
    const done = await this.runJobs(called, { github: call.github, inputs, vars: call.vars, secrets, cap: permissions,
      depth: call.depth + 1, chain: [...call.chain, local[1]],
      inherited: [...(call.inherited || []), ...graph.ancestors, "success"], previous: graph.previous?.jobs });
    const results = Object.values(done).map((one) => one.result);
    const result = results.includes("failure") ? "failure" : "success";
    this.say(`  ${label}: ${result}`);
    return { result, outputs: {}, jobs: done };
  }

  // Tokens: the state's tokens.json maps each job's token to the job's
  // permissions, which ./gh reads to refuse what they do not allow.
  grant(token, permissions, job) {
    const file = path.join(this.state, "tokens.json");
    const tokens = fs.existsSync(file) ? JSON.parse(fs.readFileSync(file, "utf8")) : {};
    tokens[token] = { permissions, job };
    fs.writeFileSync(file, JSON.stringify(tokens, null, 1));
  }
}
