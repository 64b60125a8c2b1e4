// Whether the page is dark: the relative luminance of the theme's default background colour
// (the component library's CSS custom property, else the theme's own value) is below 0.5.
import { useTheme } from "@mui/material";
import { useEffect, useState } from "react";

export const backgroundVariable = "--mui-palette-background-default";

// The colour's channels 0..255 from "#rgb", "#rrggbb" or "rgb(a)(r, g, b ...)", else undefined.
export function parseColor(text: string): [number, number, number] | undefined {
  const value = text.trim().toLowerCase();
  const hex = /^#([0-9a-f]{3}|[0-9a-f]{6})$/.exec(value)?.[1];
  if (hex) {
    const full = hex.length === 3 ? [...hex].map((c) => c + c).join("") : hex;
    return [0, 2, 4].map((i) => parseInt(full.slice(i, i + 2), 16)) as [number, number, number];
  }
  const rgb = /^rgba?\(\s*([\d.]+)[\s,]+([\d.]+)[\s,]+([\d.]+)/.exec(value);
  return rgb ? [Number(rgb[1]), Number(rgb[2]), Number(rgb[3])] : undefined;
}

// WCAG relative luminance, 0 (black) to 1 (white).
export function relativeLuminance([r, g, b]: [number, number, number]): number {
  const linear = (c: number) => {
    const s = c / 255;
    return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);
}

export function isDarkBackground(resolved: string, fallback: string): boolean {
  const color = parseColor(resolved) ?? parseColor(fallback);
  return color !== undefined && relativeLuminance(color) < 0.5;
}

// Follows the class and style of the document's root, where the colour scheme is switched.
export function useIsDark(): boolean {
  const fallback = useTheme().palette.background.default;
  const read = () => isDarkBackground(getComputedStyle(document.documentElement).getPropertyValue(backgroundVariable), fallback);
  const [dark, setDark] = useState(read);
  useEffect(() => {
    setDark(read());
    const observer = new MutationObserver(() => setDark(read()));
    observer.observe(document.documentElement, { attributes: true, attributeFilter: ["class", "style"] });
    return () => observer.disconnect();
  }, [fallback]);
  return dark;
}
