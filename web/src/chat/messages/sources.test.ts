import { expect, test } from "vitest";
import { chipLabel, readSources } from "./sources";

const pack = (datasetLabel: string, title: string) => ({
  type: "avnoPack",
  citation: { datasetId: datasetLabel.toLowerCase(), datasetLabel, credit: "Wiki authors", title, sourceUrl: "https://example.org/a", licenseLabel: "CC BY-SA 4.0", licenseUrl: "https://example.org/l" },
});
const note = (collectionLabel: string | undefined, title: string) => ({
  type: "localNote",
  reference: { collectionId: "c1", ...(collectionLabel ? { collectionLabel } : {}), documentId: "a/b.md", indexedRevision: "r1", title, section: null },
});

test("stored sources read flat, unknown kinds and non-objects are skipped", () => {
  const read = readSources([pack("Simple Wikipedia", "Tea"), note(undefined, "Shopping"), { type: "other" }, null, "x"]);
  expect(read).toEqual([
    { type: "avnoPack", title: "Tea", datasetLabel: "Simple Wikipedia", credit: "Wiki authors", sourceUrl: "https://example.org/a", licenseLabel: "CC BY-SA 4.0", licenseUrl: "https://example.org/l" },
    { type: "localNote", title: "Shopping", collectionId: "c1", collectionLabel: undefined, section: undefined, documentId: "a/b.md", indexedRevision: "r1" },
  ]);
});

test("a chip names the first source and counts the further distinct ones", () => {
  const packs = readSources([pack("Simple Wikipedia", "Tea"), pack("Simple Wikipedia", "Coffee"), pack("Wikibooks", "Cooking")]);
  expect(chipLabel(packs, (s) => s.datasetLabel ?? "")).toBe("Simple Wikipedia +1");
  const notes = readSources([note(undefined, "a"), note(undefined, "b")]);
  expect(chipLabel(notes, (s) => s.collectionLabel || "Your Notes")).toBe("Your Notes");
});
