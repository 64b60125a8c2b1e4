// The front end's modules import one another without a circle, types included: a circle ties
// modules that should stand apart and leaves the order of their evaluation to chance.
import { existsSync, readFileSync } from "node:fs";
import { dirname, join, relative, resolve } from "node:path";
import { expect, test } from "vitest";
import { sourceFiles } from "./testing/source_files";

const srcDir = resolve(import.meta.dirname);

// The project's own modules that a file names in an import or export clause.
function importsOf(file: string): string[] {
  const text = readFileSync(file, "utf8");
  const named = [...text.matchAll(/^\s*(?:(?:import|export)\s[^;]*?\sfrom\s+|import\s+)["'](\.[^"']+)["']/gms)].map((m) => m[1]!);
  return named.flatMap((spec) => {
    const base = resolve(dirname(file), spec);
    const found = [base, `${base}.ts`, `${base}.tsx`, join(base, "index.ts"), join(base, "index.tsx")].find((p) => existsSync(p) && /\.tsx?$/.test(p));
    return found ? [found] : [];
  });
}

function findCircles(files: string[]): string[][] {
  const edges = new Map(files.map((f) => [f, importsOf(f)]));
  const circles: string[][] = [];
  const state = new Map<string, "open" | "done">();
  const stack: string[] = [];
  const visit = (file: string) => {
    state.set(file, "open");
    stack.push(file);
    for (const next of edges.get(file) ?? []) {
      if (state.get(next) === "open") circles.push([...stack.slice(stack.indexOf(next)), next].map((f) => relative(srcDir, f)));
      else if (!state.has(next)) visit(next);
    }
    stack.pop();
    state.set(file, "done");
  };
  for (const file of files) if (!state.has(file)) visit(file);
  return circles;
}

test("no module imports itself through others", () => {
  expect(findCircles(sourceFiles(srcDir))).toEqual([]);
});

// Everything a module reaches through its imports.
function reachedFrom(file: string): Set<string> {
  const seen = new Set<string>();
  const walk = (f: string) => {
    for (const next of importsOf(f)) if (!seen.has(next)) seen.add(next), walk(next);
  };
  walk(file);
  return seen;
}

// The table of pages loads each page lazily; a page that imported the table back would tie the
// table's module to its own (pages navigate through the frame's navigation module instead).
test("no page reaches the table of pages that loads it", () => {
  const table = join(srcDir, "frame/routes.ts");
  const loaded = [...readFileSync(table, "utf8").matchAll(/import\(["'](\.[^"']+)["']\)/g)].map((m) => resolve(dirname(table), `${m[1]!}.tsx`));
  expect(loaded.length).toBeGreaterThan(0);
  const reaching = loaded.filter((page) => reachedFrom(page).has(table)).map((page) => relative(srcDir, page));
  expect(reaching).toEqual([]);
});
