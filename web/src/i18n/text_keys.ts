// Texts are typed keys: a key missing from the English bundle does not compile.
import type english from "./locales/en-US/translation.json";

declare module "i18next" {
  interface CustomTypeOptions {
    defaultNS: "translation";
    resources: { translation: typeof english };
  }
}

export type TextKey = keyof typeof english;
