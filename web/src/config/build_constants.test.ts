import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { expect, test } from "vitest";
import { appVersion } from "./build_constants";

test("the pages show the version the program is built with", () => {
  const cmake = readFileSync(resolve(import.meta.dirname, "../../../CMakeLists.txt"), "utf8");
  expect(cmake).toMatch(new RegExp(`project\\(avno VERSION ${appVersion.replaceAll(".", "\\.")} `));
});
