import { readFileSync } from "node:fs";
import { relative, resolve } from "node:path";
import { expect, test } from "vitest";
import { sourceFiles } from "../testing/source_files";

const srcDir = resolve(import.meta.dirname, "..");

test("only the binding module touches the bridge", () => {
  const offenders = sourceFiles(srcDir)
    .filter((file) => !relative(srcDir, file).startsWith("shell/"))
    .filter((file) => /__ipc|__avnoEmit|\/__events|shell\/transport/.test(readFileSync(file, "utf8")))
    .map((file) => relative(srcDir, file));
  expect(offenders).toEqual([]);
});
