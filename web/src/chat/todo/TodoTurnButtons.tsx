// The buttons a reply with to-do changes carries: confirm what it offered, undo what it changed.
import { Button } from "@mui/material";
import { undoLabel, type ToolTurnStatus } from "./todo_views";

interface Props {
  status: ToolTurnStatus;
  // A reply is generating: nothing may change the list under it.
  generating: boolean;
  onConfirm(): void;
  onUndo(): void;
}

const small = { size: "small", sx: { minWidth: 0, px: 1.25, textTransform: "none", fontWeight: 500 } } as const;

export function TodoTurnButtons({ status, generating, onConfirm, onUndo }: Props) {
  const stale = status.confirm === "stale";
  const undo = undoLabel(status.undo);
  return (
    <>
      {status.confirm !== "none" && (
        <Button {...small} variant="contained" disabled={generating || stale} onClick={onConfirm}>
          {stale ? "Expired" : "Confirm"}
        </Button>
      )}
      {undo && (
        <Button {...small} variant="outlined" color="inherit" disabled={status.undo !== "available" || generating} onClick={onUndo}>
          {undo}
        </Button>
      )}
    </>
  );
}
