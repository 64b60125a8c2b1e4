// Loads one language's bundle, each a script of its own. Both values are checked before they
// can name a module.
const bundles = import.meta.glob<{ default: Record<string, unknown> }>("./locales/*/translation.json");

const forbiddenNames = new Set(["__proto__", "constructor", "prototype"]);

function hasControlCharacter(text: string): boolean {
  for (let i = 0; i < text.length; i++) {
    const code = text.charCodeAt(i);
    if (code <= 31 || code === 127) return true;
  }
  return false;
}

export function checkBundleName(value: unknown, what: "language" | "namespace"): string {
  if (
    typeof value !== "string" ||
    value.length > 128 ||
    forbiddenNames.has(value) ||
    value.includes("..") ||
    value.includes("\\") ||
    hasControlCharacter(value) ||
    (what === "language" && value.includes("/"))
  ) {
    throw new Error(`Refused to load a translation bundle with the ${what} ${JSON.stringify(value)}`);
  }
  return value;
}

export async function loadBundle(
  language: unknown,
  namespace: unknown,
  table: Record<string, () => Promise<{ default: Record<string, unknown> }>> = bundles,
): Promise<Record<string, unknown>> {
  const path = `./locales/${checkBundleName(language, "language")}/${checkBundleName(namespace, "namespace")}.json`;
  const load = Object.hasOwn(table, path) ? table[path] : undefined;
  if (!load) throw new Error(`Cannot find module '${path}'`);
  return (await load()).default;
}
