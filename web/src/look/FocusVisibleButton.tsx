import { Button, CircularProgress, styled, type ButtonProps } from "@mui/material";

// A button with a faint outline while pressed; its keyboard focus ring is the theme's, as every
// control's.
export const FocusVisibleButton = styled(Button)(({ theme }) => ({
  "&:active": { outline: `1px solid ${theme.vars?.palette.stroke.faint}`, outlineOffset: "1px" },
}));

type PaletteColor = "primary" | "secondary" | "accent" | "critical";

export interface LoadingButtonProps extends ButtonProps {
  loading?: boolean;
}

// While loading the button keeps its colour, is disabled and shows a spinner for its label.
export function LoadingButton({ loading = false, disabled, children, color = "primary", sx, ...rest }: LoadingButtonProps) {
  const paletteColor = color as PaletteColor;
  return (
    <FocusVisibleButton
      {...rest}
      color={color}
      disabled={disabled || loading}
      aria-busy={loading || undefined}
      sx={[
        (theme) =>
          loading
            ? {
                "&.Mui-disabled": {
                  backgroundColor: theme.vars?.palette[paletteColor].main,
                  color: theme.vars?.palette[paletteColor].contrastText,
                },
              }
            : {},
        ...(Array.isArray(sx) ? sx : [sx]),
      ]}
    >
      {loading ? <CircularProgress size={20} color="inherit" /> : children}
    </FocusVisibleButton>
  );
}
