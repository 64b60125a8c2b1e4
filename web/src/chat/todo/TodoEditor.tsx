// Adding or editing one task: its name and, when switched on, its due time in local time.
import { Box, Button, DialogActions, DialogContent, DialogTitle, FormControlLabel, Switch, TextField, Typography } from "@mui/material";
import { useRef, useState, type FormEvent, type KeyboardEvent } from "react";
import { criticalTextStyle, readableMuted } from "../../look/scheme_text";
import { chooseDue, duePreview } from "./due_entry";
import { nextFullHour, toLocalFieldValue } from "./due_time";
import type { Todo } from "./todo_views";

interface Props {
  task: Todo | undefined;
  saving: boolean;
  titleId: string;
  onSave(title: string, dueAtMs: number | null): void;
  onCancel(): void;
}

const formId = "todo-editor-form";
const dueLineId = "todo-editor-due-line";

export function TodoEditor({ task, saving, titleId, onSave, onCancel }: Props) {
  const initialDue = task?.dueAtMs != null ? toLocalFieldValue(task.dueAtMs) : "";
  const [name, setName] = useState(task?.title ?? "");
  const [dueOn, setDueOn] = useState(task?.dueAtMs != null);
  const [due, setDue] = useState(initialDue);
  // The past due time the person was told about: saving again with it keeps it.
  const [askedPast, setAskedPast] = useState<string>();
  const form = useRef<HTMLFormElement>(null);
  const blank = !name.trim();
  const preview = dueOn ? duePreview(due, Date.now()) : undefined;
  const asking = dueOn && askedPast !== undefined && askedPast === due;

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
    const choice = chooseDue({
      on: dueOn,
      fieldValue: due,
      kept: dueUnchanged && task ? task.dueAtMs : undefined,
      agreedPast: askedPast,
      nowMs: Date.now(),
    });
    if (choice.kind === "unreadable") return;
    if (choice.kind === "askPast") {
      setAskedPast(due);
      return;
    }
    onSave(title, choice.dueAtMs);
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
              slotProps={{ inputLabel: { shrink: true }, htmlInput: { "aria-describedby": preview ? dueLineId : undefined } }}
            />
          )}
          {preview && (
            <Typography
              id={dueLineId}
              variant="body2"
              data-past={preview.past ? "true" : undefined}
              sx={(theme) => ({ mt: -1, ...(preview.past ? criticalTextStyle(theme) : readableMuted(theme)) })}
            >
              {preview.line}
            </Typography>
          )}
          {asking && (
            <Typography role="alert" variant="body2" sx={(theme) => criticalTextStyle(theme)}>
              {`This due time has already passed. Choose a later time, or press ${task ? "Save anyway" : "Add anyway"} to keep it.`}
            </Typography>
          )}
        </Box>
      </DialogContent>
      <DialogActions>
        <Button variant="text" onClick={onCancel} disabled={saving}>Cancel</Button>
        <Button type="submit" form={formId} variant="contained" disabled={blank || saving}>
          {asking ? (task ? "Save anyway" : "Add anyway") : task ? "Save" : "Add a task"}
        </Button>
      </DialogActions>
    </>
  );
}
