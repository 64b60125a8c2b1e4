import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { expect, test } from "vitest";
import { commandNames } from "./command_map";

test("the page knows exactly the commands of the native command table", () => {
  const table = readFileSync(resolve(import.meta.dirname, "../../../desktop/command_table.cpp"), "utf8");
  const native = new Set(
    [...table.matchAll(/\{"([a-z_0-9]+)",\s*CommandKind::/g)].map((m) => m[1]),
  );
  expect(native.size).toBe(70);
  expect([...commandNames].sort()).toEqual([...native].sort());
});
