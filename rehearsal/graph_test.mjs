// The runner's rules for the job graph (runner.mjs, walk), each row a
// workflow, what its jobs end in when they run, and what every job must
// end in by GitHub's rules. The release's rows are edits of the committed
// release.yml and pages.yml, so they follow the workflows as they change.
// Usage: node --import rehearsal/json-imports.mjs rehearsal/graph_test.mjs
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { walk } from "./runner.mjs";
import { evaluate, loadWorkflow, RehearsalError, truthy } from "./workflow.mjs";

const root = path.resolve(path.dirname(new URL(import.meta.url).pathname), "..");
const committed = (name) => fs.readFileSync(path.join(root, ".github/workflows", name), "utf8");

// TEXT with each [find, replace] applied; each find must occur once.
function edited(text, edits = []) {
  for (const [find, replace] of edits) {
    assert.equal(text.split(find).length, 2, `the text to edit occurs once: ${find}`);
    text = text.replace(find, replace);
  }
  return text;
}

// A workflow of JOBS ({id: "needs: [a]\n if: ..."}), each running `true`.
function graph(jobs) {
  const lines = ["on: push", "jobs:"];
  for (const [id, body] of Object.entries(jobs)) {
    lines.push(`  ${id}:`, "    runs-on: ubuntu-latest");
    for (const line of body.split("\n").filter(Boolean)) lines.push(`    ${line.trim()}`);
    lines.push("    steps:", "      - run: true");
  }
  return lines.join("\n") + "\n";
}

const PUSH = { event_name: "push", ref: "refs/tags/v1.0.0", run_attempt: "1" };
const UNSIGNED = { settings: { signing: "false" } };
const SIGNED = { settings: { signing: "true" }, build: { "unsigned-program": "1000" } };

// Each row: the workflow's text; `ends`, what a job that runs ends in
// (success unless named); `outputs` of the jobs that run; `inherited`, the
// results of a calling job's ancestors; `previous`, the attempt before's
// results (a re-run of the failed jobs); and `want`, every job's result,
// or `refused`, part of the line that stops the rehearsal.
const ROWS = [
  { name: "a job whose need succeeded is skipped when a job two hops up was skipped (actions/runner 2205)",
    text: graph({ skipped: "if: 1 != 1", "needs-job": "needs: skipped\nif: always() && needs.skipped.result != 'failure'",
      next: "needs: needs-job" }),
    want: { skipped: "skipped", "needs-job": "success", next: "skipped" } },
  { name: "failure() is true when an ancestor failed, though the job it needs was skipped",
    text: graph({ a: "", b: "needs: a", c: "needs: b\nif: failure()", d: "needs: b\nif: success()" }),
    ends: { a: "failure" }, want: { a: "failure", b: "skipped", c: "success", d: "skipped" } },
  { name: "always() runs after a failure; !cancelled() too; cancelled() never runs here",
    text: graph({ a: "", b: "needs: a\nif: always()", c: "needs: a\nif: ${{ !cancelled() }}", d: "needs: a\nif: cancelled()" }),
    ends: { a: "failure" }, want: { a: "failure", b: "success", c: "success", d: "skipped" } },
  { name: "needs.<job>.result names a skipped need as skipped, and its outputs are empty",
    text: graph({ a: "if: false", b: "needs: a\nif: ${{ !cancelled() && needs.a.result == 'skipped' && needs.a.outputs.x == '' }}" }),
    want: { a: "skipped", b: "success" } },
  { name: "a job's continue-on-error lets the jobs after it go on, its result success",
    text: graph({ a: "continue-on-error: true", b: "needs: a\nif: needs.a.result == 'success'" }),
    ends: { a: "failure" }, want: { a: "success", b: "success" } },
  { name: "a job's continue-on-error as an expression that is false fails the jobs after it",
    text: graph({ a: "continue-on-error: ${{ github.run_attempt != '1' }}", b: "needs: a" }),
    ends: { a: "failure" }, want: { a: "failure", b: "skipped" } },
  { name: "the release, unsigned, as committed: sign and compare skipped, published, the site called",
    text: committed("release.yml"), outputs: UNSIGNED,
    want: { settings: "success", build: "success", sign: "skipped", compare: "skipped", attest: "success",
      publish: "success", site: "success" } },
  { name: "the release, unsigned, with the site's if: of before: the site skipped for the skipped sign",
    text: edited(committed("release.yml"), [["    needs: publish\n    if: ${{ !cancelled() && needs.publish.result == 'success' }}\n",
      "    needs: publish\n"]]),
    outputs: UNSIGNED,
    want: { settings: "success", build: "success", sign: "skipped", compare: "skipped", attest: "success",
      publish: "success", site: "skipped" } },
  { name: "the release, signed: every job runs",
    text: committed("release.yml"), outputs: SIGNED,
    want: { settings: "success", build: "success", sign: "success", compare: "success", attest: "success",
      publish: "success", site: "success" } },
  { name: "the release, signed, the comparison failed: nothing attested, published or deployed",
    text: committed("release.yml"), outputs: SIGNED, ends: { compare: "failure" },
    want: { settings: "success", build: "success", sign: "success", compare: "failure", attest: "skipped",
      publish: "skipped", site: "skipped" } },
  { name: "the release, signed, the signing failed: nothing attested, published or deployed",
    text: committed("release.yml"), outputs: SIGNED, ends: { sign: "failure" },
    want: { settings: "success", build: "success", sign: "failure", compare: "skipped", attest: "skipped",
      publish: "skipped", site: "skipped" } },
  { name: "the release, unsigned, the build failed: nothing attested, published or deployed",
    text: committed("release.yml"), outputs: UNSIGNED, ends: { build: "failure" },
    want: { settings: "success", build: "failure", sign: "skipped", compare: "skipped", attest: "skipped",
      publish: "skipped", site: "skipped" } },
  { name: "the release, unsigned, publishing failed: the site not called",
    text: committed("release.yml"), outputs: UNSIGNED, ends: { publish: "failure" },
    want: { settings: "success", build: "success", sign: "skipped", compare: "skipped", attest: "success",
      publish: "failure", site: "skipped" } },
  { name: "pages.yml called from an unsigned release (a skipped job among the caller's ancestors) deploys",
    text: committed("pages.yml"), inherited: ["success", "success", "skipped", "skipped", "success", "success", "success"],
    want: { site: "success", deploy: "success" } },
  { name: "pages.yml called, its site failed: nothing deployed",
    text: committed("pages.yml"), inherited: ["success", "skipped", "success"], ends: { site: "failure" },
    want: { site: "failure", deploy: "skipped" } },
  { name: "a called job whose implicit success() would differ with the caller's ancestors is refused",
    text: graph({ a: "" }), inherited: ["skipped", "success"], refused: "job a's if: (success()) ends otherwise" },
  { name: "a called job that looks at the caller's ancestors but agrees either way runs",
    text: graph({ a: "" }), inherited: ["success", "success"], want: { a: "success" } },
  { name: "re-run failed jobs: the failed job and every job after it again, the others kept",
    text: graph({ a: "", b: "needs: a", c: "needs: b", d: "needs: c", e: "needs: a\nif: false" }),
    previous: { a: "success", b: "success", c: "failure", d: "skipped", e: "skipped" },
    want: { a: "success (kept)", b: "success (kept)", c: "success", d: "success", e: "skipped (kept)" } },
  { name: "re-run failed jobs at attempt 2: a job's if: on run_attempt sees 2",
    text: graph({ a: "", b: "needs: a\nif: github.run_attempt == 1" }), previous: { a: "failure", b: "skipped" },
    want: { a: "success", b: "skipped" } },
  { name: "the release re-run after the signing failed: sign, compare, attest, publish and site again",
    text: committed("release.yml"), outputs: SIGNED,
    previous: { settings: "success", build: "success", sign: "failure", compare: "skipped", attest: "skipped",
      publish: "skipped", site: "skipped" },
    want: { settings: "success (kept)", build: "success (kept)", sign: "success", compare: "success", attest: "success",
      publish: "success", site: "success" } },
];

for (const row of ROWS) {
  test(row.name, async () => {
    const workflow = await loadWorkflow(".github/workflows/test.yml", row.text);
    const previous = row.previous && Object.fromEntries(Object.entries(row.previous)
      .map(([id, result]) => [id, { result, outputs: row.outputs?.[id] ?? {}, kept: true }]));
    const github = { ...PUSH, run_attempt: row.previous ? "2" : "1" };
    const call = { github, inputs: { tag: "v1.0.0" }, vars: {}, depth: row.inherited ? 1 : 0, chain: ["release.yml", "pages.yml"],
      inherited: row.inherited, previous };
    const walked = walk(workflow, { call, execute: async (job) => ({ result: row.ends?.[job.id] ?? "success",
      outputs: row.outputs?.[job.id] ?? {} }) });
    if (row.refused) {
      await assert.rejects(walked, (error) => error instanceof RehearsalError && error.message.includes(row.refused));
      return;
    }
    const done = await walked;
    const got = Object.fromEntries(Object.entries(done).map(([id, ended]) => [id, `${ended.result}${ended.kept ? " (kept)" : ""}`]));
    assert.deepEqual(got, row.want);
  });
}

// The contexts a step reads, as the runner gives them for a tag push: each
// field the rehearsal stands in for evaluates as GitHub's would; any other
// is refused by name, never read as empty.
const CONTEXTS = {
  github: { event_name: "push", ref: "refs/tags/v1.0.0", run_attempt: "2",
    event: { created: true, deleted: false, commits: [], head_commit: { id: "abc" } } },
  runner: { os: "Linux", debug: null },
  job: { status: "success" },
  needs: { build: { result: "success", outputs: {} } },
  env: {},
};
const READS = [
  { name: "a tag push's created", text: "github.event.created", want: true },
  { name: "a field by another case", text: "Github.Event.Created", want: true },
  { name: "a field by a literal index", text: "github.event['deleted']", want: false },
  { name: "run_attempt against a number", text: "github.run_attempt == 2", want: true },
  { name: "runner.debug, unset without debug logging", text: "runner.debug == ''", want: true },
  { name: "an output a need did not set is empty, as on GitHub", text: "needs.build.outputs.x == ''", want: true },
  { name: "an env the step lacks is empty, as on GitHub", text: "env.NOTHING == ''", want: true },
  { name: "a payload field not stood in for", text: "!github.event.base_ref", refused: "reads github.event.base_ref, which the rehearsal" },
  { name: "a field of a field not stood in for", text: "github.event.head_commit.author.username", refused: "reads github.event.head_commit.author," },
  { name: "a field by a computed name", text: "github.event[format('cr{0}', 'eated')]", refused: "by a computed name" },
  { name: "the payload whole", text: "toJSON(github.event)", refused: "reads github.event whole" },
  { name: "a filter over the payload", text: "github.event.commits.*.id", refused: "by a computed name or *" },
  { name: "the job's container, not started here", text: "job.container.id", refused: "reads job.container" },
  { name: "a context field GitHub has and the rehearsal lacks", text: "github.retention_days", refused: "reads github.retention_days" },
];
for (const row of READS) {
  test(`context: ${row.name}`, () => {
    if (row.refused) {
      assert.throws(() => evaluate(row.text, CONTEXTS), (error) => error instanceof RehearsalError && error.message.includes(row.refused));
    } else {
      assert.equal(truthy(row.text, CONTEXTS), row.want);
    }
  });
}
