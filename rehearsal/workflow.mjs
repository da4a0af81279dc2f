// A workflow as GitHub reads it, and its expressions as GitHub evaluates
// them: both by GitHub's own packages from npm (@actions/workflow-parser and
// @actions/expressions, pinned in tests/package-lock.json), never by a
// reader of ours. node must run with ./json-imports.mjs.
//
// loadWorkflow gives the parser's converted template (each job's `needs`
// and `if:`, with GitHub's implicit success() added, and each step's) beside
// the whole document as plain values, for what the template leaves out
// (`with:`, `shell:`, `permissions:`, `working-directory:` ...). A `${{ }}`
// anywhere is kept as an Expr, evaluated only when the job or step that
// holds it runs, with the contexts of that moment.
import fs from "node:fs";
import path from "node:path";
import { pathToFileURL } from "node:url";

const root = path.resolve(path.dirname(new URL(import.meta.url).pathname), "..");
const modules = path.join(root, "tests/node_modules/@actions");
const load = (file) => import(pathToFileURL(path.join(modules, file)).href);
const parser = await load("workflow-parser/dist/index.js");
const expressions = await load("expressions/dist/index.js");
const results = await load("expressions/dist/result.js");
const ast = await load("expressions/dist/ast.js");
const { data } = expressions;
const YAML = (await import(pathToFileURL(path.join(root, "tests/node_modules/yaml/dist/index.js")).href)).default;

export class Expr {
  constructor(text) {
    this.text = text;
  }
}

// The template's tokens as plain values: strings, numbers, booleans, null,
// arrays, objects, and Expr for an expression (a string that mixes text and
// `${{ }}` is one Expr, format('...', ...), as GitHub reads it).
// EXPRESSION gives an expression's value (an Expr unless told otherwise);
// NAME, if given, heads a refusal.
function plain(token, expression = (t) => new Expr(t.expression), name = null) {
  const value = (t) => plain(t, expression, name);
  if (parser.isBasicExpression(token)) return expression(token);
  if (parser.isMapping(token)) {
    const object = {};
    for (const { key, value: v } of token) object[String(key)] = value(v);
    return object;
  }
  if (parser.isSequence(token)) return [...token].map(value);
  if (parser.isLiteral(token)) return token.templateTokenType === 7 ? null : token.value;
  throw new RehearsalError(`${name ? name + ": " : ""}a token of type ${token.templateTokenType} the rehearsal cannot read`);
}

export class WorkflowError extends Error {}

// What GitHub would refuse, or the rehearsal cannot stand in for: it stops
// the rehearsal, whatever the scenario expects.
export class RehearsalError extends Error {}

// The reader's refusals, the one place they are written: the rehearsal
// and the static check (rehearsal/check_workflows.py, through
// ./read-workflow.mjs) read every workflow here, so the two can never read
// two workflows from one file.
const MAX_WORKFLOW_BYTES = 256 << 10;  // a workflow is a few KiB; a device or a huge file is no workflow
const MAX_DEPTH = 32;  // mappings and lists; a workflow nests under 10

// The text of the workflow at WHERE: a plain file (no link, no device), at
// most MAX_WORKFLOW_BYTES, UTF-8. NAME: how messages call it.
export function readWorkflowText(where, name = where) {
  let stat;
  try {
    stat = fs.lstatSync(where);
  } catch (error) {
    throw new RehearsalError(`${name}: cannot be read (${error.code})`);
  }
  if (!stat.isFile()) throw new RehearsalError(`${name}: not a plain file`);
  if (stat.size > MAX_WORKFLOW_BYTES) throw new RehearsalError(`${name}: over ${MAX_WORKFLOW_BYTES} bytes, which no workflow of ours comes near`);
  const bytes = fs.readFileSync(where);
  if (bytes.length > MAX_WORKFLOW_BYTES) throw new RehearsalError(`${name}: over ${MAX_WORKFLOW_BYTES} bytes, which no workflow of ours comes near`);
  try {
    return new TextDecoder("utf-8", { fatal: true }).decode(bytes);
  } catch {
    throw new RehearsalError(`${name}: not UTF-8`);
  }
}

// Before GitHub's parser, which expands aliases without limit and recurses
// once a level: a workflow is refused with a character YAML readers
// disagree on (NEL, the line and paragraph separators, the C1 controls),
// an anchor or an alias (none of ours has one), or nesting past MAX_DEPTH.
function refuseAmbiguous(file, text) {
  const ambiguous = /[\u0080-\u009f\u2028\u2029]/.exec(text);
  if (ambiguous) {
    throw new RehearsalError(`${file}: U+${ambiguous[0].codePointAt(0).toString(16).toUpperCase().padStart(4, "0")} at ` +
      `line ${text.slice(0, ambiguous.index).split("\n").length}, which some YAML readers take for a line break and others do not`);
  }
  let anchored = false;
  let nested = false;
  YAML.visit(YAML.parseDocument(text, { maxAliasCount: -1 }), {
    Alias() { anchored = true; return YAML.visit.BREAK; },
    Node(_, node, ancestors) {
      if (node.anchor) { anchored = true; return YAML.visit.BREAK; }
      if (ancestors.filter((ancestor) => YAML.isCollection(ancestor)).length > MAX_DEPTH) { nested = true; return YAML.visit.BREAK; }
    },
  });
  if (anchored) throw new RehearsalError(`${file}: a YAML anchor or alias, which no workflow of ours needs`);
  if (nested) throw new RehearsalError(`${file}: nests deeper than ${MAX_DEPTH} mappings and lists`);
}

// FILE: the workflow's path (for messages), TEXT: its contents. Throws
// RehearsalError with the reader's refusal, and WorkflowError with GitHub's
// parser's first messages when it refuses it.
export async function loadWorkflow(file, text) {
  const parsed = parse(file, text);
  const template = await parser.convertWorkflowTemplate(parsed.context, parsed.value);
  if (template.errors?.length) {
    throw new WorkflowError(`${file}: ${template.errors.map((error) => error.Message).join("; ")}`);
  }
  const document = plain(parsed.value);
  const jobs = template.jobs.map((job) => {
    const raw = document.jobs[job.id.value];
    return {
      id: job.id.value,
      type: job.type,
      needs: (job.needs || []).map((need) => need.value),
      if: job.if.expression,
      raw,
      steps: (job.steps || []).map((step, k) => ({ if: step.if?.expression ?? "success()", raw: raw.steps[k] })),
    };
  });
  return { file, document, jobs, events: template.events };
}

// The status functions GitHub adds to `if:`; STATUS gives each its value.
const STATUS_NAMES = ["success", "failure", "always", "cancelled"];

function toData(value) {
  return JSON.parse(JSON.stringify(value ?? null), data.reviver);
}

function toPlain(value) {
  switch (value.kind) {
    case data.Kind.Null: return null;
    case data.Kind.Boolean: return value.value;
    case data.Kind.Number: return value.number();
    case data.Kind.String: return value.coerceString();
    case data.Kind.Array: return value.values().map(toPlain);
    default: return Object.fromEntries(value.pairs().map(({ key, value: v }) => [key, toPlain(v)]));
  }
}

// The contexts the rehearsal gives field by field as GitHub gives them for
// the event rehearsed, and no others: a read of a field it lacks, of one by
// a computed name, or of one of their objects whole, is refused by name,
// never evaluated to an empty value. (env, vars, secrets, inputs, needs
// and steps are empty where GitHub's are too.)
const STRICT = ["github", "runner", "job", "strategy", "matrix"];

function strictReads(tree, contexts, text) {
  const refuse = (what) => {
    throw new RehearsalError(`reads ${what}, which the rehearsal does not stand in for (in: ${text})`);
  };
  const visit = (node) => {
    if (!node || node instanceof ast.Literal || node instanceof ast.Star) return;
    if (node instanceof ast.IndexAccess || node instanceof ast.ContextAccess) {
      const chain = [];
      let base = node;
      for (; base instanceof ast.IndexAccess; base = base.expr) chain.unshift(base.index);
      for (const index of chain) visit(index);
      if (!(base instanceof ast.ContextAccess)) return visit(base);
      const name = base.name.lexeme;
      if (!STRICT.includes(name.toLowerCase())) return;
      let value = contexts[name.toLowerCase()];
      const named = [name];
      for (const index of chain) {
        if (value === null || typeof value !== "object") return;
        if (!(index instanceof ast.Literal)) refuse(`${named.join(".")}[…] by a computed name or *`);
        const key = index.literal.coerceString();
        named.push(key);
        if (Array.isArray(value)) {
          value = value[Number(key)];
          continue;
        }
        const found = Object.keys(value).find((k) => k.toLowerCase() === key.toLowerCase());
        if (found === undefined) refuse(named.join("."));
        value = value[found];
      }
      if (value !== null && typeof value === "object") refuse(`${named.join(".")} whole`);
      return;
    }
    for (const child of [node.expr, node.left, node.right, node.group, ...(node.args || [])]) visit(child);
  };
  visit(tree);
}

// Evaluates TEXT (an expression without `${{ }}`) with CONTEXTS (plain
// objects: github, env, needs ...) and STATUS ({success: bool, ...}).
export function evaluate(text, contexts, status = {}) {
  const tokens = new expressions.Lexer(text).lex().tokens;
  const functions = STATUS_NAMES.map((name) => ({ name, minArgs: 0, maxArgs: 0 }));
  const tree = new expressions.Parser(tokens, Object.keys(contexts), functions).parse();
  strictReads(tree, contexts, text);
  const implementations = new Map(STATUS_NAMES.map((name) => [name, {
    name, minArgs: 0, maxArgs: 0, call: () => new data.BooleanData(Boolean(status[name])),
  }]));
  const context = new data.Dictionary(...Object.entries(contexts).map(([key, value]) => ({ key, value: toData(value) })));
  return new expressions.Evaluator(tree, context, implementations).evaluate();
}

export function truthy(text, contexts, status) {
  return results.truthy(evaluate(text, contexts, status));
}

// VALUE with each Expr in it evaluated; an expression's value as GitHub
// gives it (a string where the field takes one: see asString).
export function resolve(value, contexts, status) {
  if (value instanceof Expr) return toPlain(evaluate(value.text, contexts, status));
  if (Array.isArray(value)) return value.map((item) => resolve(item, contexts, status));
  if (value && typeof value === "object") {
    return Object.fromEntries(Object.entries(value).map(([key, item]) => [key, resolve(item, contexts, status)]));
  }
  return value;
}

// A value as a string field (env:, with:, run:) holds it: true, 3, ''.
export function asString(value) {
  if (value === null || value === undefined) return "";
  if (typeof value === "object") return JSON.stringify(value);
  return String(value);
}

function parse(file, text) {
  refuseAmbiguous(file, text);
  const parsed = parser.parseWorkflow({ name: file, content: text }, new parser.NoOperationTraceWriter());
  const errors = parsed.context.errors.getErrors();
  if (errors.length || !parsed.value) {
    throw new WorkflowError(`${file}: ${errors.map((error) => error.message).join("; ") || "not a workflow"}`);
  }
  return parsed;
}

// The workflow at WHERE as plain values, each expression as the text it was
// written as ("${{ github.token }}"): what the static check reads.
export function workflowAsWritten(where, name = where) {
  const written = (token) => token.source ?? `\${{ ${token.expression} }}`;
  return plain(parse(name, readWorkflowText(where, name)).value, written, name);
}

export function readWorkflow(file) {
  return loadWorkflow(file, readWorkflowText(file));
}
