// Muted and critical text that keeps its contrast in both schemes. The theme's colours live in
// CSS variables, so a shade computed from them is chosen per scheme with `applyStyles`, not from
// `palette.mode` (which names the default scheme only).
import { darken, lighten, type Theme } from "@mui/material/styles";
import { critical, darkTokens, lightTokens } from "./palette.ts";

// The theme's muted shade is too faint for small text on both backgrounds; it moves towards the
// text colour.
const muted = { light: darken(lightTokens.text.muted, 0.3), dark: lighten(darkTokens.text.muted, 0.3) };
// The plain critical shade is too faint on the light background, the darker one on the dark.
const criticalText = { light: darken(critical.main, 0.25), dark: critical.light };

function perScheme(theme: Theme, colours: { light: string; dark: string }, property = "color") {
  return { [property]: colours.light, ...theme.applyStyles("dark", { [property]: colours.dark }) };
}

export const readableMuted = (theme: Theme) => perScheme(theme, muted);
export const criticalTextStyle = (theme: Theme) => perScheme(theme, criticalText);

// Maths that cannot be drawn is shown as its source in the critical text colour: the renderer
// writes the colour it is given into each such element, so it is given this variable, which the
// reply's box sets per scheme.
export const mathsErrorColour = "var(--avno-maths-error)";
export const mathsErrorStyle = (theme: Theme) => perScheme(theme, criticalText, "--avno-maths-error");
