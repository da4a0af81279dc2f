// GitHub's workflow parser is written for bundlers: it imports its schema as
// `import Schema from "./x.json"`, with no `with { type: "json" }`, which
// node 20 refuses. This hook gives every .json import that attribute.
// Usage: node --import ./json-imports.mjs ...
import { register } from "node:module";

register("data:text/javascript," + encodeURIComponent(`
export async function load(url, context, next) {
  if (url.endsWith(".json")) {
    return next(url, { ...context, importAttributes: { ...context.importAttributes, type: "json" } });
  }
  return next(url, context);
}`));
