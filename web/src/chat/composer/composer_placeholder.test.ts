import { expect, test } from "vitest";
import { composerPlaceholder, type PlaceholderGate } from "./composer_placeholder";

test.each<[string, PlaceholderGate, string]>([
  ["a ready model", { status: "ready", downloading: false, progress: { status: "Ready" } }, "Ask Avno"],
  ["the check before the load", { status: "checking", downloading: false }, "Ask Avno"],
  ["the model loaded at start or after its settings are saved", { status: "preloading", downloading: true, progress: { status: "Loading model..." } }, "Loading model..."],
  // Before the load's first record: preloading alone means no download.
  ["a model preloaded before its first loading record", { status: "preloading", downloading: true }, "Loading model..."],
  ["a downloaded model being loaded", { status: "ready", downloading: true, progress: { status: "Loading model..." } }, "Loading model..."],
  ["a download's bytes coming in", { status: "ready", downloading: true, progress: { status: "Downloading..." } }, "Downloading model..."],
])("the field's placeholder for %s", (_what, gate, placeholder) => {
  expect(composerPlaceholder(gate)).toBe(placeholder);
});
