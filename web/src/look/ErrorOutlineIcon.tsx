import { SvgIcon, type SvgIconProps } from "@mui/material";

// An outlined error sign: a circle with an exclamation mark.
export function ErrorOutlineIcon(props: SvgIconProps) {
  return (
    <SvgIcon {...props}>
      <circle cx="12" cy="12" r="9" fill="none" stroke="currentColor" strokeWidth="2" />
      <rect x="11" y="6.5" width="2" height="7" rx="1" />
      <circle cx="12" cy="16.5" r="1.25" />
    </SvgIcon>
  );
}
