// @vitest-environment happy-dom
import { ThemeProvider } from "@mui/material";
import i18next, { type i18n } from "i18next";
import { act } from "react";
import { I18nextProvider } from "react-i18next";
import { describe, expect, test, vi } from "vitest";
import { MiniDialog } from "../dialogs/MiniDialog";
import { genericErrorAttributes } from "../dialogs/generic_error";
import type { MiniDialogAttributes } from "../dialogs/mini_dialog_state";
import { themeFor } from "../look/theme";
import { useTestRoot } from "../testing/react_root";
import arabic from "./locales/ar-SA/translation.json";
import english from "./locales/en-US/translation.json";
import spanish from "./locales/es-ES/translation.json";
import { shownText } from "./shown_text";

// Set up as the page sets up its own instance, with the bundles given.
async function setUp(instance: i18n, language: string, bundles: Record<string, Record<string, string>>): Promise<i18n> {
  await instance.init({
    lng: language,
    fallbackLng: "en-US",
    returnEmptyString: false,
    interpolation: { escapeValue: false },
    resources: Object.fromEntries(Object.entries(bundles).map(([lng, bundle]) => [lng, { translation: bundle }])),
  });
  return instance;
}
const instanceIn = (language: string, bundles: Record<string, Record<string, string>>) => setUp(i18next.createInstance(), language, bundles);

describe("a shared text's language", () => {
  test.each([
    ["Arabic", "ar-SA", { "ar-SA": arabic }, "ok", { text: "موافق", lang: "ar-SA", dir: "rtl" }],
    ["Urdu, written right to left", "ur-IN", { "ur-IN": { cancel: "منسوخ" } }, "cancel", { text: "منسوخ", lang: "ur-IN", dir: "rtl" }],
    ["Spanish", "es-ES", { "es-ES": spanish }, "cancel", { text: "Cancelar", lang: "es-ES", dir: "ltr" }],
    ["a text the bundle lacks", "es-ES", { "es-ES": { ok: "Aceptar" } }, "cancel", { text: "Cancel", lang: "en-US", dir: "ltr" }],
    ["an empty text", "ar-SA", { "ar-SA": { ...arabic, close: "" } }, "close", { text: "Close", lang: "en-US", dir: "ltr" }],
    ["a bundle that did not load", "ar-SA", {}, "ok", { text: "OK", lang: "en-US", dir: "ltr" }],
  ])("%s", async (_, language, bundles, key, expected) => {
    const instance = await instanceIn(language, { "en-US": english, ...bundles });
    expect(shownText(key as "ok", instance)).toEqual(expected);
  });

  test("before the set-up the key stands in, as English", () => {
    expect(shownText("cancel", i18next.createInstance())).toEqual({ text: "cancel", lang: "en-US", dir: "ltr" });
  });
});

describe("the message dialog in the person's language", () => {
  const view = useTestRoot();

  async function showIn(instance: i18n, attributes: MiniDialogAttributes) {
    vi.spyOn(console, "error").mockImplementation(() => {});
    await view.render(
      <I18nextProvider i18n={instance}>
        <ThemeProvider theme={themeFor("avno")}>
          <MiniDialog dialogID={1} open onClose={() => undefined} attributes={attributes} />
        </ThemeProvider>
      </I18nextProvider>,
    );
  }

  // Each text of the dialog with the language and direction it is read in (none: the page's).
  const readAs = () =>
    [...document.querySelectorAll('[role="dialog"] :is(h2, p, span, button)')]
      .filter((el) => el.children.length === 0 || el.tagName === "BUTTON")
      .map((el) => [el.textContent, el.closest("[lang]")?.getAttribute("lang") ?? null, el.closest("[dir]")?.getAttribute("dir") ?? null]);

  test("a caller's English texts stay the page's; the shared Cancel carries Arabic and right to left", async () => {
    await showIn(await instanceIn("ar-SA", { "en-US": english, "ar-SA": arabic }), {
      title: "Delete chat?",
      message: "Delete “Plans”? This cannot be undone.",
      continue: { text: "Delete", color: "critical" },
    });
    expect(readAs()).toEqual([
      ["Delete chat?", null, null],
      ["Delete “Plans”? This cannot be undone.", null, null],
      ["Delete", null, null],
      ["إلغاء", "ar-SA", "rtl"],
    ]);
  });

  test("the generic error is Spanish throughout, its error line included", async () => {
    const bundles = { "en-US": english, "es-ES": spanish };
    // The frame makes the attributes from the page's own instance.
    await setUp(i18next, "es-ES", bundles);
    await showIn(await instanceIn("es-ES", bundles), {
      ...genericErrorAttributes(),
      continue: { color: "critical", action: () => Promise.reject(new Error("no")) },
    });
    const main = [...document.querySelectorAll("button")].find((b) => b.textContent === "Aceptar");
    await act(async () => main?.click());
    expect(readAs()).toEqual([
      ["Error", "es-ES", "ltr"],
      ["Algo salió mal", "es-ES", "ltr"],
      ["Algo salió mal", "es-ES", "ltr"],
      ["Aceptar", "es-ES", "ltr"],
    ]);
  });
});
