// The localisation set-up the frame runs at start-up; it settles whether or not a bundle loaded.
import i18next, { type BackendModule } from "i18next";
import { initReactI18next } from "react-i18next";
import { isDevBuild } from "../config/build_constants";
import { loadBundle } from "./bundle_loader";
import { fallbackLanguage, pickLanguage, supportedLanguages } from "./languages";

import type { TextKey } from "./text_keys.ts";

export type { TextKey };

const bundleBackend: BackendModule = {
  type: "backend",
  init() {},
  read(language, namespace, callback) {
    loadBundle(language, namespace).then(
      (bundle) => callback(null, bundle),
      (e: unknown) => callback(e instanceof Error ? e : new Error(String(e)), false),
    );
  },
};

// Registered before the first render, so that components re-render once the texts arrive.
i18next.use(initReactI18next);

function storedLocale(): string | null {
  try {
    return localStorage.getItem("locale");
  } catch {
    return null;
  }
}

let started: Promise<void> | undefined;

// Once per document: the frame script starts it before the first render (the components' texts
// need the library's instance by then), and the frame waits for the same promise.
export function setupLocalisation(): Promise<void> {
  started ??= initialise();
  return started;
}

async function initialise(): Promise<void> {
  const language = pickLanguage(storedLocale());
  try {
    await i18next
      .use(bundleBackend)
      .init({
        lng: language,
        supportedLngs: [...supportedLanguages],
        load: "currentOnly",
        fallbackLng: fallbackLanguage,
        ns: ["translation"],
        defaultNS: "translation",
        returnEmptyString: false,
        interpolation: { escapeValue: false },
        react: { useSuspense: false, transKeepBasicHtmlNodesFor: ["br", "p", "strong", "code"] },
        debug: isDevBuild,
      });
  } finally {
    // Values are microseconds since the epoch.
    i18next.services.formatter?.add("date", (value: unknown, lng: string | undefined) =>
      new Intl.DateTimeFormat(lng, { dateStyle: "long" }).format(new Date(Number(value) / 1000)),
    );
  }
}
