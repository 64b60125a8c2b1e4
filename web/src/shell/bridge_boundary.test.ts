import { readdirSync, readFileSync } from "node:fs";
import { join, relative, resolve } from "node:path";
import { expect, test } from "vitest";

const srcDir = resolve(import.meta.dirname, "..");

function sourceFiles(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) return sourceFiles(path);
    return /\.tsx?$/.test(entry.name) && !/\.test\.tsx?$/.test(entry.name) ? [path] : [];
  });
}

test("only the binding module touches the bridge", () => {
  const offenders = sourceFiles(srcDir)
    .filter((file) => !relative(srcDir, file).startsWith("shell/"))
    .filter((file) => /__ipc|__avnoEmit|\/__events|shell\/transport/.test(readFileSync(file, "utf8")))
    .map((file) => relative(srcDir, file));
  expect(offenders).toEqual([]);
});
