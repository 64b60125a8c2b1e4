import "fake-indexeddb/auto";
import { expect, test } from "vitest";
import { kvGet, kvRemove, kvSet } from "./kv_store";

test("values are written, replaced, read and removed by key", async () => {
  expect(await kvGet("missing")).toBeUndefined();
  await kvSet("a", { n: 1 });
  await kvSet("a", { n: 2 });
  await kvSet("b", new Uint8Array([1, 2]));
  expect(await kvGet("a")).toEqual({ n: 2 });
  expect(await kvGet("b")).toEqual(new Uint8Array([1, 2]));
  await kvRemove("a");
  expect(await kvGet("a")).toBeUndefined();
});
