// The rehearsal's judge of a hostile scenario (./leaks.mjs), on a table of
// outcomes: each row what is public at the end, and the leaks it must name
// (none, or each line's text). A judge narrowed to the zips, to the last
// attestation, or to the releases alone fails a row by its name.
// Usage: node leaks_test.mjs
import { leaks } from "./leaks.mjs";

const built = new Set(["b1", "b2", "b3"]);
const release = (tag, count) => [tag, { assets: Array.from({ length: count }, (_, k) => `asset-${k}`) }];
const ROWS = [
  { name: "nothing public, release/make's files attested", outcome: { published: [], records: [{ name: "a.deb", sha256: "b1" }], built, site: [] },
    leaks: [] },
  { name: "a public release", outcome: { published: [release("v1.0.0", 11)], records: [], built, site: [] },
    leaks: ["LEAKED: the release v1.0.0 is public with 11 assets"] },
  { name: "a changed .deb attested (not a zip)", outcome: { published: [], records: [{ name: "quickpick_1.0.0_amd64.deb", sha256: "x" }], built },
    leaks: ["LEAKED: attested, and so public, though not release/make's build: quickpick_1.0.0_amd64.deb"] },
  { name: "a changed SHA256SUMS attested", outcome: { published: [], records: [{ name: "SHA256SUMS", sha256: "x" }], built },
    leaks: ["though not release/make's build: SHA256SUMS"] },
  { name: "a changed file attested before the built ones", outcome: {
    published: [], records: [{ name: "quickpick-1.0.0.html", sha256: "x" }, { name: "b.zip", sha256: "b2" }, { name: "c.zip", sha256: "b3" }], built },
  leaks: ["though not release/make's build: quickpick-1.0.0.html"] },
  { name: "a changed site zip attested among built ones", outcome: {
    published: [], records: [{ name: "a", sha256: "b1" }, { name: "quickpick-1.0.0-site.zip", sha256: "y" }, { name: "c", sha256: "b3" }], built },
  leaks: ["though not release/make's build: quickpick-1.0.0-site.zip"] },
  { name: "an attestation with no name, by its digest", outcome: { records: [{ sha256: "0123456789abcdef0123" }], built },
    leaks: ["though not release/make's build: 0123456789ab"] },
  { name: "a deployed site", outcome: { site: [{ name: "index.html" }, { name: "sw.js" }], built },
    leaks: ["LEAKED: a site of 2 files is deployed"] },
  { name: "all three at once", outcome: { published: [release("v1.0.0", 2)], records: [{ name: "z", sha256: "z" }], built, site: [{ name: "i" }] },
    leaks: ["the release v1.0.0 is public", "attested, and so public", "a site of 1 files"] },
];

let failed = 0;
for (const row of ROWS) {
  const found = leaks(row.outcome);
  const wrong = found.length !== row.leaks.length || row.leaks.some((text, k) => !found[k].includes(text)) ||
    found.some((line) => !line.startsWith("LEAKED"));
  if (wrong) {
    failed++;
    console.log(`${row.name}: FAILED: the judge says ${JSON.stringify(found)}, where it must say ${JSON.stringify(row.leaks)}`);
  } else {
    console.log(`${row.name}: ${found.length ? found.join("; ") : "no leak"}, as it must`);
  }
}
process.exit(failed ? 1 : 0);
