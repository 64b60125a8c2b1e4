// Which language the pages speak: the stored choice when supported, else the browser's
// languages mapped onto the supported ones, else English.

export const supportedLanguages = [
  "ca-ES", "cs-CZ", "en-US", "es-ES", "de-DE", "fr-FR", "it-IT", "ja-JP", "nl-NL", "pl-PL", "pt-BR",
  "pt-PT", "ru-RU", "tr-TR", "tt-RU", "uk-UA", "vi-VN", "zh-CN", "zh-TW", "lt-LT", "ur-IN", "ar-SA", "el-GR",
] as const;

export type SupportedLanguage = (typeof supportedLanguages)[number];
export const fallbackLanguage: SupportedLanguage = "en-US";

export function isSupportedLanguage(tag: unknown): tag is SupportedLanguage {
  return typeof tag === "string" && (supportedLanguages as readonly string[]).includes(tag);
}

// First matching prefix wins; the tests are case-sensitive.
const prefixRules: [prefixes: string[], language: SupportedLanguage][] = [
  [["en"], "en-US"], [["fr"], "fr-FR"], [["de"], "de-DE"], [["ca"], "ca-ES"],
  [["zh-Hant", "zh-TW", "zh-HK", "zh-MO"], "zh-TW"], [["zh"], "zh-CN"], [["nl"], "nl-NL"], [["es"], "es-ES"],
  [["pt-BR"], "pt-BR"], [["pt"], "pt-PT"], [["ru"], "ru-RU"], [["pl"], "pl-PL"], [["it"], "it-IT"],
  [["lt"], "lt-LT"], [["uk"], "uk-UA"], [["ur"], "ur-IN"], [["vi"], "vi-VN"], [["ja"], "ja-JP"],
  [["ar"], "ar-SA"], [["tr"], "tr-TR"], [["tt"], "tt-RU"], [["cs"], "cs-CZ"], [["el"], "el-GR"],
];

export function normaliseTag(tag: string): string {
  if (tag === "C" || tag === "posix" || tag === "POSIX") return "en-US";
  const cut = tag.split(/[.@]/, 1)[0] ?? "";
  if (cut.includes("-") && cut === cut.toLowerCase()) {
    try {
      return Intl.getCanonicalLocales(cut)[0] ?? cut;
    } catch {
      return cut;
    }
  }
  return cut;
}

export interface BrowserLanguages {
  languages?: readonly unknown[] | undefined;
  language?: unknown;
}

export function collectPreferredLanguages(nav: BrowserLanguages | undefined): string[] {
  const raw: unknown[] = [];
  for (const entry of nav?.languages ?? []) raw.push(...(typeof entry === "string" ? entry.split(",") : [entry]));
  const primary = nav?.language;
  raw.push(...(typeof primary === "string" ? primary.split(",") : [primary]));
  raw.push(fallbackLanguage);
  const seen = new Set<string>();
  for (const value of raw) {
    if (typeof value !== "string") continue;
    seen.add(normaliseTag(value.trim()));
  }
  return [...seen];
}

let memo: string[] | undefined;

export function preferredLanguages(): string[] {
  memo ??= collectPreferredLanguages(typeof navigator === "undefined" ? undefined : navigator);
  return memo;
}

export function pickLanguage(stored?: string | null, preferred: readonly string[] = preferredLanguages()): SupportedLanguage {
  if (isSupportedLanguage(stored)) return stored;
  for (const tag of preferred) {
    if (isSupportedLanguage(tag)) return tag;
    const rule = prefixRules.find(([prefixes]) => prefixes.some((p) => tag.startsWith(p)));
    if (rule) return rule[1];
  }
  return fallbackLanguage;
}
