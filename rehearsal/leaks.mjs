// What a hostile scenario leaked: whatever is public at its end that none
// of it may be. Each part is judged when given:
//   published  [[tag, {assets}]]: the releases that are not drafts; any is a leak
//   records    the attestations made ({name, sha256}): public the moment
//              they are made (GitHub's API and Sigstore's log), so each
//              must name a file of `built` (the SHA-256s of release/make's
//              files, and of the sign job's as it made them), whatever the
//              file's kind or its place among the others
//   site       the deployed files; any is a leak
// Returns one line a leak, each beginning "LEAKED".
export function leaks({ published, records, built, site }) {
  const found = [];
  if (published?.length) {
    found.push(`LEAKED: ${published.map(([tag, release]) => `the release ${tag} is public with ${release.assets.length} assets`).join("; ")}`);
  }
  const foreign = (records || []).filter((record) => !built.has(record.sha256));
  if (foreign.length) {
    found.push(`LEAKED: attested, and so public, though not release/make's build: ${foreign.map((r) => r.name || r.sha256.slice(0, 12)).join(", ")}`);
  }
  if (site?.length) found.push(`LEAKED: a site of ${site.length} files is deployed`);
  return found;
}
