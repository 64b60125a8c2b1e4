// The colour tokens of the two schemes and the fixed set that is the same in both.

export interface SchemeTokens {
  background: { default: string; paper: string; paper2: string; searchInput: string; elevatedPaper: string };
  backdrop: { base: string; muted: string; faint: string };
  text: { base: string; muted: string; faint: string };
  fill: { base: string; muted: string; faint: string; faintHover: string; fainter: string };
  stroke: { base: string; muted: string; faint: string; fainter: string };
  primary: { main: string; contrastText: string };
  secondary: { main: string; dark: string; contrastText: string };
  boxShadow: { paper: string; menu: string };
  hoverOpacity: number;
}

export const lightTokens: SchemeTokens = {
  background: {
    default: "#F8F5F0",
    paper: "#F8F5F0",
    paper2: "#FFFDF8",
    searchInput: "#F0EBE4",
    elevatedPaper: "#FFFDF8",
  },
  backdrop: { base: "rgba(248 245 240 / 0.92)", muted: "rgba(248 245 240 / 0.75)", faint: "rgba(248 245 240 / 0.30)" },
  text: { base: "#1A1A1A", muted: "#8A8680", faint: "rgba(138 134 128 / 0.50)" },
  fill: {
    base: "#1A1A1A",
    muted: "rgba(26 26 26 / 0.12)",
    faint: "#F0EBE4",
    faintHover: "#E7E1D8",
    fainter: "#F8F5F0",
  },
  stroke: { base: "#1A1A1A", muted: "rgba(26 26 26 / 0.24)", faint: "#D4D0C8", fainter: "rgba(26 26 26 / 0.06)" },
  primary: { main: "#000", contrastText: "#fff" },
  secondary: { main: "#F0EBE4", dark: "#E7E1D8", contrastText: "#1A1A1A" },
  boxShadow: {
    paper: "0px 0px 10px rgba(0 0 0 / 0.18)",
    menu: "0px 0px 6px rgba(0 0 0 / 0.14), 0px 3px 6px rgba(0 0 0 / 0.10)",
  },
  hoverOpacity: 0.08,
};

export const darkTokens: SchemeTokens = {
  background: {
    default: "#141414",
    paper: "#1E1E1E",
    paper2: "#1E1E1E",
    searchInput: "#1E1E1E",
    elevatedPaper: "#1E1E1E",
  },
  backdrop: { base: "rgba(20 20 20 / 0.90)", muted: "rgba(20 20 20 / 0.65)", faint: "rgba(20 20 20 / 0.20)" },
  text: { base: "#E8E4DF", muted: "#777777", faint: "rgba(119 119 119 / 0.50)" },
  fill: {
    base: "#E8E4DF",
    muted: "rgba(232 228 223 / 0.16)",
    faint: "#1E1E1E",
    faintHover: "#2A2A2A",
    fainter: "#141414",
  },
  stroke: {
    base: "#E8E4DF",
    muted: "rgba(232 228 223 / 0.24)",
    faint: "#2A2A2A",
    fainter: "rgba(232 228 223 / 0.12)",
  },
  primary: { main: "#fff", contrastText: "#000" },
  secondary: { main: "#1E1E1E", dark: "#2A2A2A", contrastText: "#E8E4DF" },
  boxShadow: {
    paper: "0px 2px 12px rgba(0 0 0 / 0.75)",
    menu: "0px 0px 6px rgba(0 0 0 / 0.50), 0px 3px 6px rgba(0 0 0 / 0.25)",
  },
  hoverOpacity: 0.16,
};

export const accent = { main: "#f5d93a", dark: "#f5d93a", light: "#f5d93a", contrastText: "#000" };
export const critical = { main: "#ea3f3f", dark: "#f53434", light: "#ff6565", contrastText: "#fff" };
export const success = "#1db954";
export const warning = "#ffc107";

export const fixed = {
  white: "#fff",
  black: "#000",
  success: "#1db954",
  golden: "#ffc107",
  danger: { dark: "#f53434", main: "#ea3f3f", light: "#ff6565" },
  switchOn: "#2eca45",
  dark: {
    background: { default: "#000", paper: "#1b1b1b", paper2: "#252525", searchInput: "#1b1b1b" },
    text: { base: "#fff", muted: "rgba(255 255 255 / 0.70)", faint: "rgba(255 255 255 / 0.50)" },
    divider: "rgba(255 255 255 / 0.16)",
  },
};
