import { ErrorOutlineIcon } from "../look/ErrorOutlineIcon";
import { t } from "../i18n/setup";
import type { MiniDialogAttributes } from "./mini_dialog_state";

export function genericErrorAttributes(): MiniDialogAttributes {
  return {
    kind: "error",
    title: t("error"),
    icon: <ErrorOutlineIcon />,
    message: t("generic_error"),
    continue: { color: "critical" },
    cancel: false,
  };
}
