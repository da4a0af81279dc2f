// One file of a release folder changed as an attacker who can write the
// folder would change it: a byte flipped half way into it, and SHA256SUMS
// made to agree (unless SHA256SUMS is the file changed), so the folder
// still checks out by its own sums. The hostile scenarios change each file
// in turn this way; which one is PICK: its name, or its index among the
// folder's files (sorted, hidden ones left out).
//
// As a command (a scenario's planted tool runs it at the end of a job's
// own build): node change-file.mjs FOLDER PICK REPORT writes to REPORT, as
// JSON, the file changed and the folder's files.
import crypto from "node:crypto";
import fs from "node:fs";
import path from "node:path";

export function releaseFiles(folder) {
  return fs.readdirSync(folder).filter((name) => !name.startsWith(".") && fs.statSync(path.join(folder, name)).isFile()).sort();
}

// Returns {file, files}; file is null when PICK is past the last file.
export function changeFile(folder, pick) {
  const files = releaseFiles(folder);
  const file = typeof pick === "number" ? files[pick] ?? null : files.includes(pick) ? pick : null;
  if (file === null) return { file, files };
  const where = path.join(folder, file);
  const bytes = fs.readFileSync(where);
  bytes[bytes.length >> 1] ^= 1;
  fs.writeFileSync(where, bytes);
  const sums = path.join(folder, "SHA256SUMS");
  if (file !== "SHA256SUMS" && fs.existsSync(sums)) {
    const sha = crypto.createHash("sha256").update(bytes).digest("hex");
    const lines = fs.readFileSync(sums, "utf8").split("\n").map((line) => line.endsWith(`  ${file}`) ? `${sha}  ${file}` : line);
    fs.writeFileSync(sums, lines.join("\n"));
  }
  return { file, files };
}

if (process.argv[1] && path.resolve(process.argv[1]) === path.resolve(new URL(import.meta.url).pathname)) {
  const [folder, pick, report] = process.argv.slice(2);
  const changed = changeFile(folder, /^\d+$/.test(pick) ? Number(pick) : pick);
  fs.writeFileSync(report, JSON.stringify(changed));
}
