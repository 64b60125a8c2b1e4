import { describe, expect, test } from "vitest";
import { loadBundle } from "./bundle_loader";
import { collectPreferredLanguages, pickLanguage } from "./languages";

describe("pickLanguage", () => {
  test.each<[string | null, string[], string]>([
    [null, ["en-GB"], "en-US"],
    [null, ["pt-br"], "pt-BR"],
    [null, ["pt"], "pt-PT"],
    [null, ["zh-HK"], "zh-TW"],
    [null, ["zh-Hans-CN"], "zh-CN"],
    [null, ["fi-FI", "de-AT"], "de-DE"],
    ["fr-FR", ["de-DE", "ja-JP"], "fr-FR"],
    ["fi-FI", ["ja"], "ja-JP"],
    [null, ["de_DE.UTF-8"], "de-DE"],
    [null, ["C"], "en-US"],
    [null, ["EN-us"], "en-US"],
    [null, ["xx"], "en-US"],
  ])("stored %s with browser languages %j gives %s", (stored, browser, expected) => {
    expect(pickLanguage(stored, collectPreferredLanguages({ languages: browser, language: browser[0] }))).toBe(expected);
  });

  test("preferred languages split commas, drop non-texts, normalise and end with English once", () => {
    expect(collectPreferredLanguages({ languages: ["fr-ca,de", 3, "fr-ca"], language: "sr@latin" })).toEqual([
      "fr-CA",
      "de",
      "sr",
      "en-US",
    ]);
  });
});

describe("bundle loader", () => {
  test("loads the English bundle with all its texts", async () => {
    const bundle = await loadBundle("en-US", "translation");
    expect(bundle).toMatchObject({ ok: "OK", cancel: "Cancel", generic_error: "Something went wrong", loading: "Loading..." });
    expect(Object.keys(bundle)).toHaveLength(8);
  });

  test.each([
    ["__proto__", "translation"],
    ["en-US", "constructor"],
    ["../en-US", "translation"],
    ["en/US", "translation"],
    ["en-US", "trans\\lation"],
    ["en-US", "tr\u0007"],
    ["x".repeat(129), "translation"],
    [42, "translation"],
  ])("refuses language %j with namespace %j", async (language, namespace) => {
    await expect(loadBundle(language, namespace)).rejects.toThrow(/Refused to load a translation bundle/);
  });

  test("a language without a bundle fails as a missing module", async () => {
    await expect(loadBundle("fi-FI", "translation")).rejects.toThrow("Cannot find module './locales/fi-FI/translation.json'");
  });

  test("every supported language ships all keys, none empty", async () => {
    const english = Object.keys(await loadBundle("en-US", "translation")).sort();
    const { supportedLanguages } = await import("./languages");
    for (const language of supportedLanguages) {
      const bundle = await loadBundle(language, "translation");
      expect(Object.keys(bundle).sort(), language).toEqual(english);
      expect(Object.values(bundle).every((v) => typeof v === "string" && v.length > 0), language).toBe(true);
    }
  });
});
