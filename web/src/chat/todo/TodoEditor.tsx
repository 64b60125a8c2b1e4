// Adding or editing one task: its name and, when switched on, its due time in local time.
import { Box, Button, DialogActions, DialogContent, DialogTitle, FormControlLabel, Switch, TextField } from "@mui/material";
import { useRef, useState, type FormEvent, type KeyboardEvent } from "react";
import { nextFullHour, parseLocalFieldValue, toLocalFieldValue } from "./due_time";
import type { Todo } from "./todo_views";

interface Props {
  task: Todo | undefined;
  saving: boolean;
  titleId: string;
  onSave(title: string, dueAtMs: number | null): void;
  onCancel(): void;
}

const formId = "todo-editor-form";

export function TodoEditor({ task, saving, titleId, onSave, onCancel }: Props) {
  const initialDue = task?.dueAtMs != null ? toLocalFieldValue(task.dueAtMs) : "";
  const [name, setName] = useState(task?.title ?? "");
  const [dueOn, setDueOn] = useState(task?.dueAtMs != null);
  const [due, setDue] = useState(initialDue);
  const form = useRef<HTMLFormElement>(null);
  const blank = !name.trim();

  const switchDue = (on: boolean) => {
    setDueOn(on);
    if (on && !due) setDue(toLocalFieldValue(nextFullHour(Date.now())));
  };

  const submit = (event?: FormEvent) => {
    event?.preventDefault();
    if (saving || !form.current?.checkValidity()) return;
    const title = name.trim();
    if (!title) return;
    const dueUnchanged = dueOn === (task?.dueAtMs != null) && (!dueOn || due === initialDue);
    if (task && title === task.title && dueUnchanged) {
      onCancel();
      return;
    }
    let dueAtMs: number | null = null;
    if (dueOn) {
      if (dueUnchanged && task) dueAtMs = task.dueAtMs;
      else {
        const parsed = parseLocalFieldValue(due);
        if (parsed === undefined) return;
        dueAtMs = parsed;
      }
    }
    onSave(title, dueAtMs);
  };

  const onNameKey = (event: KeyboardEvent) => {
    if (event.key !== "Enter") return;
    event.preventDefault();
    // Enter also ends an input method's composition; that Enter is not a submit.
    if (event.nativeEvent.isComposing || event.keyCode === 229) return;
    if (form.current?.reportValidity()) submit();
  };

  return (
    <>
      <DialogTitle id={titleId}>{task ? "Edit task" : "Add a task"}</DialogTitle>
      <DialogContent>
        <Box component="form" id={formId} ref={form} onSubmit={submit} sx={{ display: "flex", flexDirection: "column", gap: 2, pt: 1 }}>
          <TextField
            autoFocus
            required
            fullWidth
            label="Task name"
            value={name}
            disabled={saving}
            onChange={(e) => setName(e.target.value)}
            onKeyDown={onNameKey}
          />
          <FormControlLabel
            label="Set a due date"
            labelPlacement="start"
            sx={{ ml: 0, justifyContent: "space-between" }}
            control={<Switch checked={dueOn} disabled={saving} onChange={(e) => switchDue(e.target.checked)} />}
          />
          {dueOn && (
            <TextField
              required
              fullWidth
              type="datetime-local"
              label="Due date"
              value={due}
              disabled={saving}
              onChange={(e) => setDue(e.target.value)}
              slotProps={{ inputLabel: { shrink: true } }}
            />
          )}
        </Box>
      </DialogContent>
      <DialogActions>
        <Button variant="text" onClick={onCancel} disabled={saving}>Cancel</Button>
        <Button type="submit" form={formId} variant="contained" disabled={blank || saving}>
          {task ? "Save" : "Add a task"}
        </Button>
      </DialogActions>
    </>
  );
}
