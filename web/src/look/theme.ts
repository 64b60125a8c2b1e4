// The theme of the application: both colour schemes as CSS custom properties, the text sizes
// and the component defaults.
import { createTheme, darken, type Theme } from "@mui/material/styles";
import "./theme_types.ts";
import { accent, critical, darkTokens, lightTokens, success, warning, type SchemeTokens } from "./palette.ts";
import { criticalTextStyle, readableMuted } from "./scheme_text.ts";

const criticalButton = darken(critical.main, 0.25);

export const systemFontStack = "-apple-system, BlinkMacSystemFont, Segoe UI, Roboto, sans-serif";
export const monospaceFontStack =
  "ui-monospace, SFMono-Regular, Menlo, Monaco, Consolas, Liberation Mono, Courier New, monospace";

function schemePalette(t: SchemeTokens) {
  return {
    background: { ...t.background },
    backdrop: { ...t.backdrop },
    text: {
      ...t.text,
      primary: t.text.base,
      secondary: t.text.muted,
      disabled: t.text.faint,
    },
    fill: { ...t.fill },
    stroke: { ...t.stroke },
    divider: t.stroke.faint,
    primary: { ...t.primary },
    secondary: { ...t.secondary },
    accent: { ...accent },
    critical: { ...critical },
    success: { main: success },
    warning: { main: warning },
    boxShadow: { ...t.boxShadow },
    action: {
      active: t.stroke.base,
      hover: t.fill.faintHover,
      hoverOpacity: t.hoverOpacity,
      disabled: t.text.faint,
      disabledBackground: t.fill.faint,
    },
    FilledInput: { bg: t.fill.faint, hoverBg: t.fill.faintHover, disabledBg: t.fill.fainter },
  };
}

const titlebar = "env(titlebar-area-height, 0px)";

function createAvnoTheme(): Theme {
  return createTheme({
    cssVariables: { colorSchemeSelector: "class", cssVarPrefix: "mui" },
    colorSchemes: { light: { palette: schemePalette(lightTokens) }, dark: { palette: schemePalette(darkTokens) } },
    shape: { borderRadius: 8 },
    spacing: 8,
    transitions: { duration: { leavingScreen: 300 } },
    // One keyboard focus ring for every control the library draws (buttons, icon buttons, list
    // entries, chips, switches, checkboxes, fields): without it a ripple-free button shows
    // nothing when it has the focus. The body colour stands out on every surface of both schemes.
    focusVisible: { outlineColor: "var(--mui-palette-stroke-base)", outlineWidth: 1, outlineOffset: 2 },
    typography: {
      fontFamily: systemFontStack,
      fontWeightLight: 500,
      fontWeightRegular: 500,
      fontWeightMedium: 600,
      fontWeightBold: 700,
      h1: { fontSize: "48px", lineHeight: "58px", fontWeight: 600 },
      h2: { fontSize: "32px", lineHeight: "39px", fontWeight: 500 },
      h3: { fontSize: "24px", lineHeight: "29px", fontWeight: 600 },
      h4: { fontSize: "22px", lineHeight: "27px", fontWeight: 500 },
      h5: { fontSize: "20px", lineHeight: "25px", fontWeight: 600 },
      h6: { fontSize: "18px", lineHeight: "22px", fontWeight: 600 },
      body: { fontSize: "16px", lineHeight: "20px" },
      small: { fontSize: "14px", lineHeight: "17px" },
      mini: { fontSize: "12px", lineHeight: "15px" },
      tiny: { fontSize: "10px", lineHeight: "12px" },
      message: { fontSize: "15px", lineHeight: 1.7, fontWeight: 400 },
      code: { fontSize: "13px", lineHeight: 1.45, fontWeight: 400, fontFamily: monospaceFontStack },
    },
    components: {
      MuiCssBaseline: {
        styleOverrides: { body: { fontWeight: 500, letterSpacing: "-0.011em" } },
      },
      MuiTypography: {
        defaultProps: {
          variant: "body",
          variantMapping: { body: "p", small: "p", mini: "p", tiny: "p", message: "p", code: "code" },
        },
      },
      MuiButton: {
        defaultProps: { variant: "contained", disableElevation: true, disableRipple: true },
        styleOverrides: {
          root: {
            padding: "12px 16px",
            borderRadius: "16px",
            textTransform: "none",
            fontSize: "16px",
            lineHeight: "20px",
            fontWeight: 600,
          },
          startIcon: { marginRight: "12px", "& > *:nth-of-type(1)": { fontSize: "20px" } },
          endIcon: { marginLeft: "12px", "& > *:nth-of-type(1)": { fontSize: "20px" } },
        },
        variants: [
          // White on the plain critical shade is too faint to read (under 4.5:1).
          {
            props: { variant: "contained", color: "critical" },
            style: { backgroundColor: criticalButton, "&:hover": { backgroundColor: darken(criticalButton, 0.15) } },
          },
        ],
      },
      MuiDialog: {
        styleOverrides: {
          root: { top: titlebar },
          paper: ({ theme }) => ({ backgroundImage: "none", boxShadow: theme.vars?.palette.boxShadow.paper }),
        },
      },
      MuiBackdrop: {
        styleOverrides: {
          root: ({ theme }) => ({
            top: titlebar,
            "&:not(.MuiBackdrop-invisible)": { backgroundColor: theme.vars?.palette.backdrop.muted },
          }),
        },
      },
      MuiDialogTitle: { styleOverrides: { root: { padding: "16px" } } },
      MuiDialogContent: {
        styleOverrides: { root: { padding: "16px", overflowY: "auto", ".MuiDialogTitle-root + &": { paddingTop: "16px" } } },
      },
      MuiDialogActions: { styleOverrides: { root: { padding: "16px" } } },
      MuiDrawer: {
        styleOverrides: {
          root: { top: titlebar },
          paper: {
            "&.MuiDrawer-paperAnchorLeft, &.MuiDrawer-paperAnchorRight": { top: titlebar, height: `calc(100% - ${titlebar})` },
            "&.MuiDrawer-paperAnchorTop": { top: titlebar, maxHeight: `calc(100% - ${titlebar})` },
            "&.MuiDrawer-paperAnchorBottom": { maxHeight: `calc(100% - ${titlebar})` },
          },
        },
      },
      MuiPaper: {
        styleOverrides: {
          root: ({ theme }) => ({
            backgroundImage: "none",
            "&.MuiPaper-elevation:not(.MuiPaper-elevation0)": { boxShadow: theme.vars?.palette.boxShadow.paper },
            "&.MuiPaper-elevation0": { boxShadow: "none" },
          }),
        },
      },
      MuiMenu: {
        styleOverrides: { paper: ({ theme }) => ({ boxShadow: theme.vars?.palette.boxShadow.menu }) },
      },
      MuiLink: {
        defaultProps: { underline: "none" },
        styleOverrides: { root: ({ theme }) => ({ "&:hover": { color: theme.vars?.palette.accent.main } }) },
      },
      MuiTextField: { defaultProps: { variant: "filled", margin: "dense" } },
      // A field's caption in the muted shade that stays readable on the filled field in every
      // state (the plain muted shade is too faint there); in the error state a readable red.
      MuiFormLabel: {
        // The scheme's colour rule outweighs the library's state rules, so they follow it again.
        styleOverrides: {
          root: ({ theme }) => ({
            ...readableMuted(theme),
            "&.Mui-focused": { color: theme.vars?.palette.primary.main },
            "&.Mui-disabled": { color: theme.vars?.palette.text.disabled },
            "&.Mui-error": criticalTextStyle(theme),
          }),
        },
      },
      MuiFilledInput: {
        defaultProps: { disableUnderline: true },
        styleOverrides: { root: { borderRadius: "8px", overflow: "hidden" } },
      },
      MuiInputAdornment: {
        styleOverrides: { positionStart: { marginRight: "8px" }, positionEnd: { marginLeft: "8px" } },
      },
      MuiCheckbox: {
        defaultProps: { disableRipple: true },
        // The ring is the theme's; the faint outline it had beside the ring was too pale to see.
        styleOverrides: { root: ({ theme }) => ({ "&.Mui-focusVisible": { backgroundColor: theme.vars?.palette.fill.faint } }) },
      },
      MuiSvgIcon: {
        styleOverrides: {
          colorPrimary: ({ theme }) => ({ color: theme.vars?.palette.stroke.base }),
          colorSecondary: ({ theme }) => ({ color: theme.vars?.palette.stroke.muted }),
        },
      },
      MuiIconButton: {
        styleOverrides: {
          root: ({ theme }) => ({ padding: "12px", "&.Mui-disabled": { color: theme.vars?.palette.stroke.faint } }),
          colorPrimary: ({ theme }) => ({ color: theme.vars?.palette.stroke.base }),
          colorSecondary: ({ theme }) => ({ color: theme.vars?.palette.stroke.muted }),
        },
      },
      MuiSnackbarContent: { styleOverrides: { root: { borderRadius: "8px" } } },
      MuiAlert: { defaultProps: { variant: "outlined" } },
    },
  });
}

let cached: Theme | undefined;

// The theme of the application named `name`; this build knows one.
export function themeFor(name: string): Theme {
  if (name !== "avno") throw new Error(`No theme for the application ${name}`);
  cached ??= createAvnoTheme();
  return cached;
}
