// Serves the static export by the window's rules: "/p" tries p, p.html and p/index.html, and an
// unknown path gets the index page.
import { readFile, stat } from "node:fs/promises";
import { extname, join, normalize, sep } from "node:path";

const contentTypes = {
  ".html": "text/html",
  ".js": "text/javascript",
  ".mjs": "text/javascript",
  ".css": "text/css",
  ".json": "application/json",
  ".svg": "image/svg+xml",
  ".png": "image/png",
  ".woff2": "font/woff2",
  ".woff": "font/woff",
  ".ttf": "font/ttf",
  ".txt": "text/plain",
  ".wasm": "application/wasm",
};

export function contentTypeFor(path) {
  return contentTypes[extname(path).toLowerCase()] ?? "application/octet-stream";
}

async function isFile(path) {
  try {
    return (await stat(path)).isFile();
  } catch {
    return false;
  }
}

// The file for a request path, or the index page; never a file outside the export.
export async function resolveStatic(dist, requestPath) {
  let decoded;
  try {
    decoded = decodeURIComponent(requestPath.replace(/^\/+/, ""));
  } catch {
    decoded = "";
  }
  const candidates = decoded === "" ? ["index.html"] : [decoded, `${decoded}.html`, join(decoded, "index.html")];
  for (const candidate of candidates) {
    const full = normalize(join(dist, candidate));
    if (!full.startsWith(normalize(dist) + sep)) continue;
    if (await isFile(full)) return full;
  }
  return join(dist, "index.html");
}

export async function readStatic(dist, requestPath) {
  const file = await resolveStatic(dist, requestPath);
  return { body: await readFile(file), type: contentTypeFor(file) };
}
