import { beforeEach, describe, expect, test, vi } from "vitest";
import { MemoryStorage } from "../testing/memory_storage";
import { log } from "./log";
import { orviModuleLog } from "./module_log_hook";
import { isNamedError, newNamedError } from "./named_error";
import { startupLineText } from "./startup_line";

let store: MemoryStorage;

beforeEach(() => {
  store = new MemoryStorage();
  vi.stubGlobal("localStorage", store);
  vi.spyOn(console, "error").mockImplementation(() => {});
  vi.spyOn(console, "log").mockImplementation(() => {});
  vi.spyOn(console, "debug").mockImplementation(() => {});
});

function lines(): string[] {
  const saved = JSON.parse(store.getItem("logs") ?? '{"logs":[]}') as { logs: { logLine: string }[] };
  return saved.logs.map((e) => e.logLine);
}

describe("log lines", () => {
  test("a stack that already starts with the error's name and message is written once", () => {
    const e = new TypeError("bad");
    e.stack = "TypeError: bad\n    at here";
    log.error("Failed", e);
    expect(lines()).toEqual(["[error] Failed: TypeError: bad\n    at here"]);
  });

  test("a stack without that head follows it on a new line", () => {
    const e = new Error("bad");
    e.stack = "    at here";
    log.warn("Careful", e);
    expect(lines()).toEqual(["[warn] Careful: Error: bad\n    at here"]);
  });

  test("an error given alone is described under the message Error", () => {
    const e = new RangeError("out");
    e.stack = undefined;
    log.error(e);
    expect(lines()).toEqual(["[error] Error: RangeError: out"]);
  });

  test("info joins texts and JSON with single spaces and is saved", () => {
    log.info("a", { b: 1 }, 3);
    expect(lines()).toEqual(['[info] a {"b":1} 3']);
  });

  test("debug lines are never saved", () => {
    log.debug(() => ["text", 1]);
    expect(lines()).toEqual([]);
  });

  test("non-error values are written by their text", () => {
    log.error("Failed", "plain");
    expect(lines()).toEqual(["[error] Failed: plain"]);
  });
});

describe("crypto module lines", () => {
  test("ERROR, WARN and INFO are saved at their level; DEBUG and TRACE are dropped", () => {
    orviModuleLog("ERROR", "crypto", "one");
    orviModuleLog("WARN", "crypto", "two");
    orviModuleLog("INFO", "crypto", "three");
    orviModuleLog("DEBUG", "crypto", "four");
    orviModuleLog("TRACE", "crypto", "five");
    expect(lines()).toEqual(["[error] [wasm] crypto: one", "[warn] [wasm] crypto: two", "[info] [wasm] crypto: three"]);
  });
});

test.each([
  [undefined, false, "0f535af", "Starting orvi-avno-web git 0f535af uid 0"],
  [7, false, "0f535af", "Starting orvi-avno-web git 0f535af uid 7"],
  [undefined, true, "0f535af", "Starting orvi-avno-web dev uid 0"],
  [undefined, false, undefined, "Starting orvi-avno-web uid 0"],
])("start-up line for user %s, dev %s, commit %s", (user, dev, commit, expected) => {
  expect(startupLineText(user, { dev, commit })).toBe(expected);
});

test("named errors carry their code as the name", () => {
  const e = newNamedError("cancelled", "Operation cancelled", { cause: 1 });
  expect(isNamedError(e, "cancelled")).toBe(true);
  expect(isNamedError(e, "stale")).toBe(false);
  expect(isNamedError({ name: "cancelled" }, "cancelled")).toBe(false);
  expect(e.cause).toBe(1);
});
