#!/usr/bin/env node
// The page's and the site's code against the browsers they are made for
// (web/browserslist), where no old browser can be run: every script that
// reaches a browser (the page's own, the emscripten runtime compiled into
// it, the built service worker) by eslint-plugin-compat, and the style
// sheet by MDN's compatibility data. A CSS declaration newer than the list
// passes only with a fallback: an earlier declaration of the same property
// in the same rule, or an @supports around it.
//
// Usage: check_compat.mjs --browsers web/browserslist --css page.css SCRIPT...
// Exits 1 with one line per use the list's browsers lack.

import fs from "node:fs";
import { ESLint } from "eslint";
import compat from "eslint-plugin-compat";
import bcd from "@mdn/browser-compat-data" with { type: "json" };
import postcss from "postcss";

const args = process.argv.slice(2);
const option = (name) => {
  const i = args.indexOf(name);
  const value = args[i + 1];
  args.splice(i, 2);
  return value;
};
const browsers = fs.readFileSync(option("--browsers"), "utf8").split("\n")
  .map((line) => line.replace(/#.*/, "").trim()).filter(Boolean);
const css = option("--css");
const scripts = args.map((file) => fs.realpathSync(file));
const problems = [];

// The scripts.
const eslint = new ESLint({
  cwd: "/",  // the runtime and the worker are built outside the source tree
  overrideConfigFile: true,
  overrideConfig: [{
    files: ["**/*.js"],
    plugins: { compat },
    languageOptions: { ecmaVersion: 2022, sourceType: "script" },
    settings: { browsers },
    rules: { "compat/compat": "error" },
  }],
  ignore: false,
});
for (const result of await eslint.lintFiles(scripts)) {
  for (const m of result.messages) problems.push(`${result.filePath}:${m.line}:${m.column}: ${m.message}`);
}

// The style sheet. The oldest version of each of MDN's browsers the list
// admits: "safari >= 16" is Safari 16.
const bcdBrowser = { chrome: "chrome", firefox: "firefox", safari: "safari", ios_saf: "safari_ios" };
const oldest = Object.fromEntries(browsers.map((query) => {
  const [, name, version] = query.match(/^(\w+)\s*>=\s*([\d.]+)$/) ||
    (() => { throw new Error("not of the form 'browser >= version': " + query); })();
  return [bcdBrowser[name], version];
}));
const older = (a, b) => {  // version a before or equal to b
  const [x, y] = [a, b].map((v) => v.replace("≤", "").split(".").map(Number));
  for (let i = 0; i < Math.max(x.length, y.length); ++i) {
    if ((x[i] || 0) !== (y[i] || 0)) return (x[i] || 0) < (y[i] || 0);
  }
  return true;
};
// The browsers of the list that lack a feature, from its compat data.
const lacking = (data) => {
  if (!data) return [];
  return Object.entries(oldest).filter(([browser, version]) => {
    const statements = [].concat(data.__compat.support[browser] || []);
    // A statement covers the version from its version_added until its
    // version_removed (a partial implementation counts: it degrades).
    return !statements.some((s) => typeof s.version_added === "string" && !s.flags && !s.prefix &&
      !s.alternative_name && older(s.version_added, version) &&
      !(typeof s.version_removed === "string" && older(s.version_removed, version)));
  }).map(([browser, version]) => `${browser} ${version}`);
};
const typeFunction = (name) => {
  for (const type of Object.values(bcd.css.types)) {
    if (type[name] && type[name].__compat) return type[name];
  }
  return bcd.css.types[name];
};
const root = postcss.parse(fs.readFileSync(css, "utf8"), { from: css });
const report = (node, what, data) => {
  const missing = lacking(data);
  if (missing.length) problems.push(`${css}:${node.source.start.line}: ${what} is not in ${missing.join(", ")}`);
};
root.walkDecls((decl) => {
  if (decl.prop.startsWith("--")) return;
  let guarded = false;
  for (let p = decl.parent; p; p = p.parent) guarded ||= p.type === "atrule" && p.name === "supports";
  const earlier = decl.parent.nodes.slice(0, decl.parent.nodes.indexOf(decl));
  guarded ||= earlier.some((d) => d.type === "decl" && d.prop === decl.prop);
  if (guarded) return;
  report(decl, "the property " + decl.prop, bcd.css.properties[decl.prop]);
  for (const [, name] of decl.value.matchAll(/([a-z-]+)\(/g)) {
    if (name !== "var") report(decl, `${name}() in ${decl.prop}`, typeFunction(name));
  }
  // A custom property's value is checked where it is used.
  for (const [, name] of decl.value.matchAll(/var\((--[\w-]+)\)/g)) {
    root.walkDecls(name, (custom) => {
      for (const [, fn] of custom.value.matchAll(/([a-z-]+)\(/g)) {
        report(custom, `${fn}() in ${name}, used by ${decl.prop}`, typeFunction(fn));
      }
    });
  }
});
root.walkRules((rule) => {
  for (const [, name] of rule.selector.matchAll(/::?([a-z-]+)/g)) {
    report(rule, `the selector :${name}`, bcd.css.selectors[name]);
  }
});
root.walkAtRules((atRule) => {
  report(atRule, "@" + atRule.name, bcd.css["at-rules"][atRule.name]);
  if (atRule.name === "media") {
    for (const [, feature] of atRule.params.matchAll(/\(([a-z-]+)\s*:/g)) {
      report(atRule, `the media feature ${feature}`, bcd.css["at-rules"].media[feature]);
    }
  }
});

for (const problem of problems) console.log(problem);
console.log(`${problems.length ? "FAILED" : "ok"}: ${scripts.length} scripts and ${css} against ${browsers.join(", ")}`);
process.exit(problems.length ? 1 : 0);
