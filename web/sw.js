// The site's service worker: it keeps the site's own files, and nothing else,
// so that the page opens with no connection once it has been opened once.
// make_site.py fills in the cache's name and the files.
//
// - Installing, it takes every file from the server (past any HTTP cache: a
//   host may keep old copies for minutes) into a cache whose name holds a
//   hash of their content, so a new deployment is a new cache and a new
//   worker. It takes over at once rather than waiting for every tab to close.
// - Activated, it deletes every other cache of this site (this scope's), and
//   no cache of any other site on the same origin.
// - Asked for one of the site's files, it answers from the cache; only a file
//   the cache has lost is fetched again. Every other request is left to the
//   browser: the worker itself fetches nothing else.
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
  event.waitUntil(caches.open(kCache)
    .then((cache) => cache.addAll(kFiles.map((file) => new Request(file, { cache: "reload" }))))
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
  const url = new URL(event.request.url);
  url.search = "";
  url.hash = "";
  const key = url.href === kScope ? kIndex : url.href;  // the folder is its index.html
  if (!kSiteFiles.has(key)) return;
  event.respondWith(caches.open(kCache)
    .then((cache) => cache.match(key))
    .then((cached) => cached || fetch(event.request)));
});
