// One task of the "To Do" panel: its check box, its title and due line, and its actions.
import { Box, ButtonBase, Checkbox, IconButton, Typography } from "@mui/material";
import { DeleteIcon } from "../../look/chat_icons";
import { criticalTextStyle, readableMuted } from "../../look/scheme_text";
import { formatDueLine, isOverdue } from "./due_time";
import type { Todo } from "./todo_views";

interface RowProps {
  task: Todo;
  now: number;
  // The state the user last set while its change is still on its way.
  pendingDone: boolean | undefined;
  onToggle(done: boolean): void;
  onEdit(): void;
  onDelete(): void;
}

export function TodoRow({ task, now, pendingDone, onToggle, onEdit, onDelete }: RowProps) {
  const done = pendingDone ?? task.completedAtMs !== null;
  const dueId = `todo-due-${task.id}`;
  const overdue = !done && isOverdue(task, now);
  return (
    <Box component="li" sx={{ display: "flex", alignItems: "center", gap: 0.5, py: 0.25 }}>
      <Checkbox checked={done} onChange={(e) => onToggle(e.target.checked)} slotProps={{ input: { "aria-label": task.title } }} />
      {/* The due line sits under the button rather than inside it: a name that leaves out text
          the button shows would fail the label-in-name rule; the button is described by it. */}
      <Box onClick={onEdit} sx={{ flex: 1, minWidth: 0, borderRadius: 1, cursor: "pointer", "&:hover": { bgcolor: "action.hover" } }}>
        <ButtonBase
          data-todo-id={task.id}
          aria-label={`Edit ${task.title}`}
          aria-describedby={task.dueAtMs !== null ? dueId : undefined}
          focusRipple
          sx={{ width: "100%", justifyContent: "flex-start", textAlign: "left", borderRadius: 1, px: 1, pt: 0.75, pb: task.dueAtMs !== null ? 0 : 0.75 }}
        >
          <Typography component="span" sx={(theme) => ({ overflowWrap: "anywhere", textDecoration: done ? "line-through" : "none", ...(done ? readableMuted(theme) : { color: "text.primary" }) })}>
            {task.title}
          </Typography>
        </ButtonBase>
        {task.dueAtMs !== null && (
          <Typography
            component="div"
            variant="caption"
            id={dueId}
            data-overdue={overdue ? "true" : undefined}
            sx={(theme) => ({ px: 1, pb: 0.75, ...(overdue ? criticalTextStyle(theme) : readableMuted(theme)) })}
          >
            {formatDueLine(task.dueAtMs, now)}
          </Typography>
        )}
      </Box>
      <IconButton aria-label={`Delete ${task.title}`} onClick={onDelete}>
        <DeleteIcon fontSize="small" />
      </IconButton>
    </Box>
  );
}
