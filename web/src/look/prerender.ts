// The pre-rendered body every page carries: a themed 32-pixel spinner and the theme's custom
// properties for both schemes, so the first paint is already right before any script runs.
import { darkTokens } from "./palette.ts";
import { themeFor } from "./theme.ts";

type StyleObject = Record<string, unknown>;

function declarations(props: StyleObject): string {
  return Object.entries(props)
    .filter(([, v]) => typeof v === "string" || typeof v === "number")
    .map(([k, v]) => `${k}:${String(v)};`)
    .join("");
}

// The component library's sheets with a rule for the system's dark preference added: no script
// may run before the first paint, so the class on the root cannot be set in time.
export function themeVariablesCss(appName: string): string {
  const theme = themeFor(appName) as ReturnType<typeof themeFor> & { generateStyleSheets?: () => StyleObject[] };
  const sheets = theme.generateStyleSheets?.() ?? [];
  let css = "";
  let darkBody = "";
  for (const sheet of sheets) {
    for (const [selector, props] of Object.entries(sheet)) {
      const body = declarations(props as StyleObject);
      css += `${selector}{${body}}`;
      if (selector === ".dark") darkBody = body;
    }
  }
  css += `@media (prefers-color-scheme: dark){:root:not(.light){${darkBody}}}`;
  return css;
}

const spinnerCss =
  "#avno-prerender{display:flex;flex-direction:column;align-items:center;justify-content:center;min-height:100vh}" +
  "html{background:var(--mui-palette-background-default);color-scheme:light}" +
  `@media (prefers-color-scheme: dark){html:not(.light){background:var(--mui-palette-background-default,${darkTokens.background.default});color-scheme:dark}}` +
  "body{margin:0}" +
  ".avno-spinner{display:inline-block;width:32px;height:32px;color:var(--mui-palette-accent-main);animation:avno-rotate 1.4s linear infinite}" +
  ".avno-spinner circle{stroke:currentColor;stroke-dasharray:80px,200px;stroke-dashoffset:0;animation:avno-dash 1.4s ease-in-out infinite}" +
  "@keyframes avno-rotate{100%{transform:rotate(360deg)}}" +
  "@keyframes avno-dash{0%{stroke-dasharray:1px,200px;stroke-dashoffset:0}50%{stroke-dasharray:100px,200px;stroke-dashoffset:-15px}100%{stroke-dasharray:1px,200px;stroke-dashoffset:-126px}}";

export function prerenderedBody(appName: string): string {
  return (
    '<div id="avno-prerender"><span class="avno-spinner" role="progressbar" aria-label="Loading">' +
    '<svg viewBox="22 22 44 44" width="32" height="32" aria-hidden="true"><circle cx="44" cy="44" r="20.2" fill="none" stroke-width="3.6"></circle></svg>' +
    "</span></div>" +
    `<style data-avno-theme>${themeVariablesCss(appName)}${spinnerCss}</style>`
  );
}
