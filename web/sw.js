// The site's service worker: it keeps the site's own files, and nothing else,
// so that the page opens with no connection once it has been opened once, and
// it serves none of them unless its bytes are the ones the site was made with.
// make_site.py fills in the files, each with its SHA-256, and the cache's
// name.
//
// What it caches, and under which name. Exactly the files make_site.py lists
// below (the page, its manifest and its icons; not this worker, which the
// browser keeps itself), each under its own name relative to this file, in
// one cache named "quickpick SCOPE HASH": SCOPE is this registration's scope,
// so two copies of the site under two paths of one origin keep apart; HASH is
// made from every file's name and content, so a new deployment is a new cache
// and a new worker, and an old cache is never mixed with new files.
//
// Integrity. The host, its caches and anything else on the same origin are
// not trusted to hand back what was deployed: a host may serve a stale or a
// changed copy, and every site of one origin shares this CacheStorage (on
// OWNER.github.io/REPO/, every Pages site of that owner can write into it).
// So each file is fetched with its SHA-256 as the request's integrity (the
// browser refuses a body that does not match), and before a cached copy is
// answered its hash is computed again (crypto.subtle.digest); a copy that
// does not match is never served: it is fetched again, with its integrity,
// and replaced. Offline, such a request fails rather than show a changed
// file.
//
// Headers. Nor does it trust the headers that come with a body, whether from
// the host or from the cache: a cached entry with the genuine body and a
// header of someone else's choosing (a Refresh that leads elsewhere, a
// Content-Type that shows the page as text) would pass the hash. Every file
// it keeps and every answer it gives carries the status 200 and headers it
// makes itself: the Content-Type its name gives (kTypes), nothing else.
//
// Installing, it takes every file from the server, past any HTTP cache (a
// host may keep old copies for minutes), each read whole as it arrives (an
// unread body holds its connection, and a browser opens only a few to one
// host); only once all have arrived and matched does it open the cache, so a
// file that fails to arrive, or arrives changed, leaves no cache and no
// worker behind. Each file is kept as a plain response, even one the host
// answered through a redirect (index.html to its folder, as some hosts do): a
// browser refuses a redirected response for a navigation. It takes over at
// once rather than waiting for every tab to close.
//
// Activated, it deletes every other cache of this site (this scope's), and no
// cache of any other site on the same origin.
//
// Decorated URLs. Asked for one of the site's files, whatever the URL's query
// string or fragment (a shared link's "?from=share"), it answers with that
// file's checked copy; a file the cache has lost is fetched again as above.
// So it does for every other URL its host answers with one of the site's
// files, since the host's answer would otherwise reach the page unchecked:
// the folder itself (its index.html); a page's name without ".html" (GitHub
// Pages answers /REPO/index with index.html); and any of these with
// percent-escapes the host undoes (/REPO/ind%65x.html). Left to the
// browser, because the host answers them with no file of the site (GitHub
// Pages: a 404, or a redirect to the folder; reasoned from how Pages maps a
// path to a file, not run against Pages): the folder without its slash, a
// name in another case, a doubled slash, a slash after a file's name. Every
// other request is left to the browser too: the worker itself fetches
// nothing but the site's files.
//
// Updates. A deployment reaches a person in two visits: the first after it is
// still served from the old cache while the new worker fetches the new files,
// and the next visit shows the new page.
"use strict";
const kFiles = {{files}};  // name, relative to this file: "sha256-" and its SHA-256 in base64
const kCachePrefix = "quickpick " + self.registration.scope + " ";
const kCache = kCachePrefix + "{{hash}}";
// A path in the one form the site's own paths and the requests' are compared
// in, so that the site answers under any folder (a space, a name that is not
// ASCII, a repository's name in capitals): percent-escapes undone, as the
// host undoes them, and the case kept, as the host keeps it. Undefined for a
// malformed escape, which the host refuses.
function canonical(pathname) {
  try {
    return decodeURIComponent(pathname);
  } catch {
    return undefined;
  }
}
// Each path the host answers with one of the site's files, in its canonical
// form, to that file's name: its own, a page's without ".html", and the
// folder's, index.html.
const kNames = new Map(Object.keys(kFiles).flatMap((name) => {
  const path = canonical(new URL(name, self.location).pathname);
  return name.endsWith(".html") ? [[path, name], [path.slice(0, -".html".length), name]] : [[path, name]];
}));
kNames.set(canonical(new URL("./", self.location).pathname), "index.html");

// The site's file the host answers `url` with, or undefined.
function siteFile(url) {
  if (url.origin !== self.location.origin) return undefined;
  const path = canonical(url.pathname);
  return path === undefined ? undefined : kNames.get(path);
}
// The Content-Type of each kind of file the site holds, by the name's ending:
// a file of any other kind is refused (the install fails), never guessed.
const kTypes = {
  ".html": "text/html; charset=utf-8",
  ".webmanifest": "application/manifest+json",
  ".png": "image/png",
  ".ico": "image/x-icon",
};

// The response the worker gives for the file `name` with `body`: its own
// status and headers, none of those the body came with.
function answer(name, body) {
  const type = kTypes[name.slice(name.lastIndexOf("."))];
  if (type === undefined) throw new Error(name + ": no Content-Type for this kind of file");
  return new Response(body, { status: 200, headers: { "Content-Type": type } });
}

// The file `name` from the server, past the HTTP cache, checked against its
// hash by the browser; rejects on an error status or a changed body.
function fetchChecked(name) {
  return fetch(new Request(name, { cache: "reload", integrity: kFiles[name] })).then((response) => {
    if (!response.ok) throw new Error(name + ": " + response.status);
    // Read whole, and answered anew: no redirect that brought it, no
    // header the host sent.
    return response.arrayBuffer().then((body) => answer(name, body));
  });
}

// The worker's own response for the cached `response` when its body is the
// file `name` as deployed, else null.
function unchanged(name, response) {
  return response.arrayBuffer()
    .then((body) => crypto.subtle.digest("SHA-256", body).then((digest) => {
      const base64 = btoa(String.fromCharCode.apply(null, new Uint8Array(digest)));
      return "sha256-" + base64 === kFiles[name] ? answer(name, body) : null;
    }));
}

self.addEventListener("install", (event) => {
  const names = Object.keys(kFiles);
  event.waitUntil(Promise.all(names.map(fetchChecked))
    .then((responses) => caches.open(kCache).then((cache) =>
      Promise.all(responses.map((response, i) => cache.put(names[i], response)))))
    .then(() => self.skipWaiting()));
});

self.addEventListener("activate", (event) => {
  event.waitUntil(caches.keys()
    .then((names) => Promise.all(names
      .filter((name) => name.startsWith(kCachePrefix) && name !== kCache)
      .map((name) => caches.delete(name))))
    .then(() => self.clients.claim()));
});

self.addEventListener("fetch", (event) => {
  if (event.request.method !== "GET") return;
  const name = siteFile(new URL(event.request.url));  // whatever its query string or fragment
  if (name === undefined) return;
  event.respondWith(caches.open(kCache).then((cache) => cache.match(name)
    .then((cached) => cached ? unchanged(name, cached) : null)
    .then((good) => good || fetchChecked(name).then((fresh) =>
      cache.put(name, fresh.clone()).then(() => fresh)))));
});
