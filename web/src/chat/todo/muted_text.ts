// Muted text that stays readable: the theme's muted shade is too faint for small text on both
// backgrounds, so it is moved towards the text colour.
import { darken, lighten, type Theme } from "@mui/material/styles";

export function readableMutedColor(theme: Theme): string {
  const muted = theme.palette.text.secondary;
  return theme.palette.mode === "dark" ? lighten(muted, 0.3) : darken(muted, 0.3);
}
