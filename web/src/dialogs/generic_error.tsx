import { ErrorOutlineIcon } from "../look/ErrorOutlineIcon";
import { shownText } from "../i18n/shown_text";
import type { MiniDialogAttributes } from "./mini_dialog_state";

export function genericErrorAttributes(): MiniDialogAttributes {
  return {
    kind: "error",
    title: shownText("error"),
    icon: <ErrorOutlineIcon />,
    message: shownText("generic_error"),
    continue: { color: "critical" },
    cancel: false,
  };
}
