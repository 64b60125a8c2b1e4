// A shared text with the language it is shown in. The page's own texts are English and sit under
// the document's lang="en"; a shared text in another language carries its own lang and dir, so
// that a screen reader speaks it with the right voice and a right-to-left text reads as such.
import i18next, { type i18n } from "i18next";
import { useTranslation } from "react-i18next";
import { fallbackLanguage } from "./languages";
import type { TextKey } from "./text_keys";

export interface ShownText {
  text: string;
  lang: string;
  dir: "ltr" | "rtl";
}

// The language is the one the text was found in: the chosen one, or English when its bundle
// lacks the text or failed to load. Before the set-up has run the key itself stands in, as the
// library's own hook shows it.
export function shownText(key: TextKey, instance: i18n = i18next): ShownText {
  if (!instance.isInitialized) return { text: key, lang: fallbackLanguage, dir: "ltr" };
  const found = instance.t(key, { returnDetails: true });
  const lang = found.usedLng || fallbackLanguage;
  return { text: String(found.res), lang, dir: instance.dir(lang) === "rtl" ? "rtl" : "ltr" };
}

// For a component: it renders again when the language's bundle arrives.
export function useShownText(): (key: TextKey) => ShownText {
  const { i18n: instance } = useTranslation();
  return (key) => shownText(key, instance);
}

// The attributes of the element that holds a text: none for a plain (English) text.
export function languageAttributes(text: string | ShownText): { lang?: string; dir?: "ltr" | "rtl" } {
  return typeof text === "string" ? {} : { lang: text.lang, dir: text.dir };
}

export const plainText = (text: string | ShownText): string => (typeof text === "string" ? text : text.text);
