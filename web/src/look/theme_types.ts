// Extra palette members and text variants of the theme, declared to the component library.
import type { CSSProperties } from "react";

interface ShadowTokens {
  paper: string;
  menu: string;
}

declare module "@mui/material/styles" {
  interface Palette {
    accent: Palette["primary"];
    critical: Palette["primary"];
    backdrop: { base: string; muted: string; faint: string };
    fill: { base: string; muted: string; faint: string; faintHover: string; fainter: string };
    stroke: { base: string; muted: string; faint: string; fainter: string };
    boxShadow: ShadowTokens;
  }
  interface PaletteOptions {
    accent?: PaletteOptions["primary"];
    critical?: PaletteOptions["primary"];
    backdrop?: { base: string; muted: string; faint: string };
    fill?: { base: string; muted: string; faint: string; faintHover: string; fainter: string };
    stroke?: { base: string; muted: string; faint: string; fainter: string };
    boxShadow?: ShadowTokens;
  }
  interface TypeBackground {
    paper2: string;
    searchInput: string;
    elevatedPaper: string;
  }
  interface TypeText {
    base: string;
    muted: string;
    faint: string;
  }
  interface TypographyVariants {
    body: CSSProperties;
    small: CSSProperties;
    mini: CSSProperties;
    tiny: CSSProperties;
    message: CSSProperties;
    code: CSSProperties;
  }
  interface TypographyVariantsOptions {
    body?: CSSProperties;
    small?: CSSProperties;
    mini?: CSSProperties;
    tiny?: CSSProperties;
    message?: CSSProperties;
    code?: CSSProperties;
  }
}

declare module "@mui/material/Typography" {
  interface TypographyPropsVariantOverrides {
    body: true;
    small: true;
    mini: true;
    tiny: true;
    message: true;
    code: true;
  }
}

declare module "@mui/material/Button" {
  interface ButtonPropsColorOverrides {
    accent: true;
    critical: true;
  }
}

declare module "@mui/material/CircularProgress" {
  interface CircularProgressPropsColorOverrides {
    accent: true;
    critical: true;
  }
}

export {};
