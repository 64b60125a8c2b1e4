import { SvgIcon, type SvgIconProps } from "@mui/material";

// A framed picture: a rounded frame, a sun and a hill.
export function ImageOutlineIcon(props: SvgIconProps) {
  return (
    <SvgIcon {...props}>
      <rect x="3.5" y="4.5" width="17" height="15" rx="2" fill="none" stroke="currentColor" strokeWidth="2" />
      <circle cx="9" cy="9.5" r="1.75" />
      <path d="M5.5 17.5 10 12.5l3 3 2.5-2.5 3 4z" />
    </SvgIcon>
  );
}
