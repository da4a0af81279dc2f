// The site's service worker: it keeps the site's own files, and nothing else,
// so that the page opens with no connection once it has been opened once.
// make_site.py fills in the cache's name and the files.
//
// - Installing, it takes every file from the server (past any HTTP cache: a
//   host may keep old copies for minutes) into a cache whose name holds a
//   hash of their content, so a new deployment is a new cache and a new
//   worker. Each file is kept as a plain response, even one the host
//   answered through a redirect (index.html to its folder, as some hosts
//   do): a browser refuses a redirected response for a navigation. It takes
//   over at once rather than waiting for every tab to close.
// - Activated, it deletes every other cache of this site (this scope's), and
//   no cache of any other site on the same origin.
// - Asked for one of the site's files, whatever the URL's query string or
//   fragment (a shared link's "?from=share"), it answers from the cache;
//   only a file the cache has lost is fetched again. Every other request is
//   left to the browser: the worker itself fetches nothing else.
// A deployment thus reaches a person in two visits: the first after it is
// still served from the old cache while the new files are fetched, and the
// next visit shows the new page.
"use strict";
const kFiles = {{files}};  // relative to this file
const kCachePrefix = "quickpick " + self.registration.scope + " ";
const kCache = kCachePrefix + "{{hash}}";
const kSiteFiles = new Set(kFiles.map((file) => new URL(file, self.location).href));
const kScope = new URL("./", self.location).href;
const kIndex = new URL("index.html", self.location).href;

self.addEventListener("install", (event) => {
  const fetched = kFiles.map((file) => fetch(new Request(file, { cache: "reload" })).then((response) => {
    if (!response.ok) throw new Error(file + ": " + response.status);
    return plain(response);
  }));
  // Every file first, each read whole as it arrives (an unread body holds
  // its connection, and a browser opens only a few to one host), then the
  // cache: a file that fails to arrive leaves no cache behind.
  event.waitUntil(Promise.all(fetched)
    .then((responses) => caches.open(kCache).then((cache) =>
      Promise.all(responses.map((response, i) => cache.put(kFiles[i], response)))))
    .then(() => self.skipWaiting()));
});

// The same body, status and headers, read whole, without any redirect that
// brought them.
function plain(response) {
  return response.blob().then((body) => new Response(body, {
    status: response.status, statusText: response.statusText, headers: response.headers }));
}

self.addEventListener("activate", (event) => {
  event.waitUntil(caches.keys()
    .then((names) => Promise.all(names
      .filter((name) => name.startsWith(kCachePrefix) && name !== kCache)
      .map((name) => caches.delete(name))))
    .then(() => self.clients.claim()));
});

self.addEventListener("fetch", (event) => {
  if (event.request.method !== "GET") return;
  const url = new URL(event.request.url);
  url.search = "";
  url.hash = "";
  const key = url.href === kScope ? kIndex : url.href;  // the folder is its index.html
  if (!kSiteFiles.has(key)) return;
  event.respondWith(caches.open(kCache)
    .then((cache) => cache.match(key))
    .then((cached) => cached || fetch(event.request)));
});
