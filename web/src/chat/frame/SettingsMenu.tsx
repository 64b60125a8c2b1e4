// The settings menu: its entries, the build line that unlocks the advanced entries after five
// quick taps, and the "Coming soon" dialog.
import { Box, Button, Dialog, DialogActions, DialogContent, DialogTitle, IconButton, List, ListItem, ListItemButton, ListItemText, ListSubheader, Typography } from "@mui/material";
import { useRef } from "react";
import { appVersion, makerPages } from "../../config/build_constants";
import { CloseIcon } from "../../look/chat_icons";

export const unlockTaps = 5;
export const unlockTapWindowMs = 1800;

// Five taps, each within the window of the one before, unlock; answers whether this tap did.
export function unlockTapper(now: () => number = Date.now) {
  let taps = 0;
  let last = -Infinity;
  return (): boolean => {
    const t = now();
    taps = t - last <= unlockTapWindowMs ? taps + 1 : 1;
    last = t;
    return taps >= unlockTaps;
  };
}

// An entry a feature adds, already filtered for the page.
export interface ExtraEntry {
  id: string;
  label: string;
  order: number;
  select(): void;
}

interface Props {
  open: boolean;
  extraEntries: ExtraEntry[];
  comingSoonOpen: boolean;
  onComingSoon(open: boolean): void;
  inShell: boolean;
  advancedUnlocked: boolean;
  onClose(): void;
  onUnlock(): void;
  onOpenUrl(url: string): void;
  onSaveLogs(): void;
  onCheckUpdates(): void;
  onModelSettings(): void;
  onSystemPrompt(): void;
}

export function SettingsMenu(props: Props) {
  const { open, inShell, advancedUnlocked, comingSoonOpen: comingSoon, onComingSoon: setComingSoon } = props;
  const tap = useRef(unlockTapper());
  // The chosen entry's dialog opens as the menu closes, so the settings flow stays open throughout.
  const entry = (label: string, action: () => void) => (
    <ListItem key={label} disablePadding>
      <ListItemButton
        onClick={() => {
          action();
          props.onClose();
        }}
      >
        <ListItemText primary={label} />
      </ListItemButton>
    </ListItem>
  );
  const builtIn: (ExtraEntry | false)[] = [
    { id: "about", label: "About", order: 10, select: () => props.onOpenUrl(makerPages.about) },
    inShell && { id: "updates", label: "Check for updates", order: 40, select: props.onCheckUpdates },
    { id: "logs", label: "Save logs", order: 50, select: props.onSaveLogs },
    { id: "backup", label: "Sign In to Backup", order: 60, select: () => setComingSoon(true) },
    { id: "privacy", label: "Privacy Policy", order: 70, select: () => props.onOpenUrl(makerPages.privacy) },
    { id: "terms", label: "Terms of Service", order: 80, select: () => props.onOpenUrl(makerPages.terms) },
  ];
  const entries = [...builtIn.filter((e) => e !== false), ...props.extraEntries].sort((a, b) => a.order - b.order);
  return (
    <>
      <Dialog open={open} onClose={props.onClose} aria-labelledby="settings-title" slotProps={{ paper: { sx: { width: 360, maxHeight: "min(500px, calc(var(--avno-viewport-height, 100vh) - 32px))" } } }}>
        <DialogTitle id="settings-title" sx={{ display: "flex", alignItems: "center", justifyContent: "space-between", pr: 1 }}>
          Settings
          <IconButton aria-label="Close settings" onClick={props.onClose}>
            <CloseIcon />
          </IconButton>
        </DialogTitle>
        <DialogContent sx={{ px: 1 }}>
          <List dense>
            {entries.map((e) => entry(e.label, e.select))}
          </List>
          {advancedUnlocked && (
            <List dense subheader={<ListSubheader sx={{ bgcolor: "transparent", lineHeight: "32px" }}>Advanced</ListSubheader>}>
              {entry("Model settings", props.onModelSettings)}
              {entry("System prompt", props.onSystemPrompt)}
            </List>
          )}
          <Box sx={{ px: 2, pt: 1 }}>
            <Typography
              component="button"
              variant="caption"
              color="text.primary"
              onClick={() => {
                if (!advancedUnlocked && tap.current()) props.onUnlock();
              }}
              sx={{ border: 0, background: "none", p: 0, cursor: "default", font: "inherit" }}
            >
              {`Build v${appVersion}`}
            </Typography>
          </Box>
        </DialogContent>
      </Dialog>
      <Dialog open={comingSoon} onClose={() => setComingSoon(false)} aria-labelledby="coming-soon-title">
        <DialogTitle id="coming-soon-title">Coming soon</DialogTitle>
        <DialogContent>
          <Typography>Sign in and cloud backup will be available in a future update.</Typography>
        </DialogContent>
        <DialogActions>
          <Button variant="text" onClick={() => setComingSoon(false)} autoFocus>Got it</Button>
        </DialogActions>
      </Dialog>
    </>
  );
}
