// Text in the critical colour: on the light background the plain shade is too faint to read,
// so text takes a darker one of the same hue (the lighter one on the dark background).
import { darken, type Theme } from "@mui/material";

export function criticalTextColor(theme: Theme): string {
  return theme.palette.mode === "dark" ? theme.palette.critical.light : darken(theme.palette.critical.main, 0.25);
}
