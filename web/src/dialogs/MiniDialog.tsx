import { Box, Dialog, DialogContent, Stack, Typography } from "@mui/material";
import { isValidElement, useId, useRef, useState, type ReactNode } from "react";
import { languageAttributes, plainText, useShownText, type ShownText } from "../i18n/shown_text";
import { log } from "../logging/log";
import { ErrorOutlineIcon } from "../look/ErrorOutlineIcon";
import { FocusVisibleButton, LoadingButton } from "../look/FocusVisibleButton";
import { resolveButtons, type MiniDialogAttributes } from "./mini_dialog_state";

export interface MiniDialogProps {
  dialogID: number;
  open: boolean;
  onClose: () => void;
  attributes: MiniDialogAttributes;
  // The control the dialog was opened from, which gets the focus back once it has closed.
  opener?: () => HTMLElement | undefined;
}

// Marks the message dialog's elements, which are never the control a dialog came from.
export const messageDialogMark = "data-message-dialog";

type ButtonState = "none" | "loading" | "failed";

function isShownText(message: ReactNode | ShownText): message is ShownText {
  return typeof message === "object" && message !== null && !isValidElement(message) && "lang" in message && "text" in message;
}

export function MiniDialog({ open, onClose, attributes, opener }: MiniDialogProps) {
  const shown = useShownText();
  const [state, setState] = useState<ButtonState>("none");
  const titleId = useId();
  const messageId = useId();
  const root = useRef<HTMLDivElement>(null);
  const buttons = resolveButtons(attributes, { ok: shown("ok"), cancel: shown("cancel") });
  const errorLine = shown("generic_error");
  const message = attributes.message;
  const hasHeading = attributes.title !== undefined || attributes.icon !== undefined;
  const both = attributes.title !== undefined && attributes.icon !== undefined;

  const runMain = async () => {
    setState("loading");
    try {
      await buttons.main?.action?.();
      onClose();
    } catch (e) {
      log.error(e);
      setState("failed");
    }
  };

  const mainButton = buttons.main && (
    <LoadingButton
      key="main"
      fullWidth
      color={buttons.main.color as "accent"}
      autoFocus={buttons.main.autoFocus}
      loading={state === "loading"}
      onClick={() => void runMain()}
      {...languageAttributes(buttons.main.text)}
    >
      {plainText(buttons.main.text)}
    </LoadingButton>
  );
  const cancelButton = buttons.cancel && (
    <FocusVisibleButton
      key="cancel"
      fullWidth
      color="secondary"
      disabled={state === "loading"}
      onClick={() => {
        onClose();
        buttons.cancel?.action?.();
      }}
      {...languageAttributes(buttons.cancel.text)}
    >
      {plainText(buttons.cancel.text)}
    </FocusVisibleButton>
  );
  const direction = attributes.buttonDirection ?? "column";
  const ordered = direction === "row" ? [cancelButton, mainButton] : [mainButton, cancelButton];

  return (
    <Dialog
      open={open}
      onClose={() => {
        if (state !== "loading") onClose();
      }}
      ref={root}
      {...{ [messageDialogMark]: "" }}
      fullWidth
      transitionDuration={{ exit: 0 }}
      slotProps={{
        paper: { sx: { maxWidth: "360px" } },
        transition: {
          // The focus went back to the control the dialog came from, unless that had lost it
          // before the dialog showed or is gone: then it is still inside the closing dialog, or
          // on the body, and goes to the opener, or where the caller says when that is gone.
          onExited: () => {
            const active = document.activeElement;
            if (active && active !== document.body && !root.current?.contains(active)) return;
            // A control that is gone, disabled or hidden does not take it.
            const el = opener?.();
            if (el?.isConnected) el.focus();
            if (!el || document.activeElement !== el) attributes.focusFallback?.();
          },
        },
      }}
      aria-labelledby={attributes.title !== undefined ? titleId : undefined}
      aria-describedby={message !== undefined ? messageId : undefined}
      aria-busy={state === "loading" || undefined}
    >
      {hasHeading ? (
        <Stack
          direction="row"
          sx={{ alignItems: "center", justifyContent: "space-between", gap: 1, padding: both ? "20px 16px 0" : "24px 16px 4px" }}
        >
          {attributes.title !== undefined && (
            <Typography variant="h5" component="h2" id={titleId} sx={{ flexShrink: 1 }} {...languageAttributes(attributes.title)}>
              {plainText(attributes.title)}
            </Typography>
          )}
          {attributes.icon !== undefined && (
            <Box sx={{ color: "stroke.faint", fontSize: 32, display: "flex", "& svg": { fontSize: 32 } }}>{attributes.icon}</Box>
          )}
        </Stack>
      ) : (
        <Box sx={{ height: 8 }} />
      )}
      <DialogContent>
        {message !== undefined &&
          (typeof message === "string" || isShownText(message) ? (
            <Typography id={messageId} sx={{ color: "text.primary", overflowWrap: "anywhere" }} {...languageAttributes(message)}>
              {plainText(message)}
            </Typography>
          ) : (
            <Box id={messageId} sx={{ color: "text.muted" }}>
              {message}
            </Box>
          ))}
        {(mainButton || cancelButton || state === "failed") && (
          <Stack direction={direction} spacing={1} sx={{ marginTop: 3 }}>
            {state === "failed" && (
              <Stack direction="row" sx={{ alignItems: "center", gap: "5px", color: "critical.main" }} role="alert">
                <ErrorOutlineIcon sx={{ fontSize: 16 }} />
                <Typography variant="small" {...languageAttributes(errorLine)}>
                  {errorLine.text}
                </Typography>
              </Stack>
            )}
            {ordered}
          </Stack>
        )}
      </DialogContent>
    </Dialog>
  );
}
