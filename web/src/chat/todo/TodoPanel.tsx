// The "To Do" panel: the task list, kept fresh while open, with its editor in the same dialog.
import { Box, Button, Dialog, DialogActions, DialogContent, DialogTitle, Typography } from "@mui/material";
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { readableMuted } from "../../look/scheme_text";
import { subscribeRefreshing, type Refreshing } from "./subscribe_refreshing";
import { TodoChangeSerializer } from "./todo_change_serializer";
import { todoCommands, type TodoCommands } from "./todo_commands";
import { TodoEditor } from "./TodoEditor";
import { TodoRow } from "./TodoRow";
import type { Todo } from "./todo_views";

interface Props {
  open: boolean;
  onClose(): void;
  onError(error: unknown): void;
  commands?: TodoCommands;
}

type EditorState = { task: Todo | undefined } | undefined;

const titleId = "todo-panel-title";

export function TodoPanel({ open, onClose, onError, commands = todoCommands }: Props) {
  const [tasks, setTasks] = useState<Todo[]>([]);
  const [loaded, setLoaded] = useState(false);
  const [editor, setEditor] = useState<EditorState>();
  const [saving, setSaving] = useState(false);
  const [now, setNow] = useState(() => Date.now());
  const refreshing = useRef<Refreshing>(undefined);
  const serializer = useRef(new TodoChangeSerializer());
  const list = useRef<HTMLDivElement>(null);
  const addButton = useRef<HTMLButtonElement>(null);
  // Where the list was, and which row to return to, when the editor opened.
  const returnTo = useRef<{ scrollTop: number; taskId: string | undefined }>(undefined);
  const savingNow = useRef(false);
  const [pending, setPending] = useState<Record<string, boolean>>({});
  const inFlight = useRef(new Map<string, number>());
  const errorRef = useRef(onError);
  errorRef.current = onError;

  useEffect(() => {
    if (!open) return;
    setLoaded(false);
    setEditor(undefined);
    const sub = subscribeRefreshing(
      () => commands.list(),
      (next) => {
        setTasks(next);
        setLoaded(true);
        setNow(Date.now());
      },
      (e) => errorRef.current(e),
    );
    refreshing.current = sub;
    // Overdue lines turn critical while the panel stays open.
    const clock = setInterval(() => setNow(Date.now()), 30_000);
    return () => {
      clearInterval(clock);
      sub.dispose();
      refreshing.current = undefined;
    };
  }, [open, commands]);

  const act = useCallback(async (work: () => Promise<unknown>) => {
    try {
      await work();
    } catch (e) {
      errorRef.current(e);
    } finally {
      await refreshing.current?.refresh();
    }
  }, []);

  // Ticking shows at once; the row follows the list again once its changes have all settled.
  const toggle = (task: Todo, completed: boolean) => {
    inFlight.current.set(task.id, (inFlight.current.get(task.id) ?? 0) + 1);
    setPending((p) => ({ ...p, [task.id]: completed }));
    void act(() => serializer.current.change(task, (t) => commands.setCompleted(t.id, t.version, completed))).finally(() => {
      const left = (inFlight.current.get(task.id) ?? 1) - 1;
      if (left > 0) {
        inFlight.current.set(task.id, left);
        return;
      }
      inFlight.current.delete(task.id);
      setPending(({ [task.id]: _, ...rest }) => rest);
    });
  };

  const openEditor = (task: Todo | undefined) => {
    returnTo.current = { scrollTop: list.current?.scrollTop ?? 0, taskId: task?.id };
    setEditor({ task });
  };

  const closeEditor = () => setEditor(undefined);

  // Back from the editor: the list as it was, and focus on the row that was edited.
  useLayoutEffect(() => {
    if (editor || !open || !returnTo.current) return;
    const back = returnTo.current;
    returnTo.current = undefined;
    if (list.current) list.current.scrollTop = back.scrollTop;
    const row = back.taskId ? list.current?.querySelector<HTMLElement>(`[data-todo-id="${CSS.escape(back.taskId)}"]`) : null;
    if (row) {
      row.focus({ preventScroll: true });
      row.scrollIntoView({ block: "nearest" });
    } else {
      addButton.current?.focus();
    }
  }, [editor, open]);

  // After a deletion the focus goes to the row that took the task's place (the one after it,
  // else the one before), or to "Add a task" when none is left. A task still listed once its
  // deletion has settled was kept: the focus stays.
  const afterDelete = useRef<{ deleted: string; neighbours: string[]; settled: boolean }>(undefined);
  const remove = async (task: Todo) => {
    const at = tasks.findIndex((t) => t.id === task.id);
    const neighbours = [...tasks.slice(at + 1), ...tasks.slice(0, Math.max(at, 0)).reverse()].map((t) => t.id);
    const pending = { deleted: task.id, neighbours, settled: false };
    afterDelete.current = pending;
    await act(() => serializer.current.change(task, (t) => commands.remove(t.id, t.version)));
    pending.settled = true;
  };
  useLayoutEffect(() => {
    const pending = afterDelete.current;
    if (!pending) return;
    if (tasks.some((t) => t.id === pending.deleted)) {
      if (pending.settled) afterDelete.current = undefined;
      return;
    }
    afterDelete.current = undefined;
    const rows = pending.neighbours.map((id) => list.current?.querySelector<HTMLElement>(`[data-todo-id="${CSS.escape(id)}"]`));
    (rows.find((row) => row) ?? addButton.current)?.focus();
  }, [tasks]);

  const save = async (title: string, dueAtMs: number | null) => {
    if (savingNow.current || !editor) return;
    savingNow.current = true;
    setSaving(true);
    const task = editor.task;
    let saved = false;
    await act(async () => {
      if (task) await serializer.current.change(task, (t) => commands.update(t.id, t.version, title, dueAtMs));
      else await commands.create(title, dueAtMs);
      saved = true;
    });
    savingNow.current = false;
    setSaving(false);
    if (saved) closeEditor();
  };

  const dismiss = () => {
    if (savingNow.current) return;
    if (editor) closeEditor();
    else onClose();
  };

  return (
    <Dialog
      open={open}
      onClose={dismiss}
      aria-labelledby={titleId}
      fullWidth
      maxWidth="sm"
      slotProps={{ transition: { onEntered: () => addButton.current?.focus() } }}
    >
      {editor ? (
        <TodoEditor key={editor.task?.id ?? "new"} task={editor.task} saving={saving} titleId={titleId} onSave={(t, d) => void save(t, d)} onCancel={dismiss} />
      ) : (
        <>
          <DialogTitle id={titleId}>To Do</DialogTitle>
          <DialogContent ref={list} dividers sx={{ py: 1 }}>
            {loaded && tasks.length === 0 ? (
              <Typography sx={(theme) => ({ py: 2, ...readableMuted(theme) })}>No tasks yet. You can also add tasks in chat.</Typography>
            ) : (
              <Box component="ul" aria-label="Tasks" sx={{ listStyle: "none", m: 0, p: 0 }}>
                {tasks.map((task) => (
                  <TodoRow
                    key={task.id}
                    task={task}
                    now={now}
                    pendingDone={pending[task.id]}
                    onToggle={(completed) => toggle(task, completed)}
                    onEdit={() => openEditor(task)}
                    onDelete={() => void remove(task)}
                  />
                ))}
              </Box>
            )}
          </DialogContent>
          <DialogActions>
            <Button variant="text" onClick={onClose}>Close</Button>
            <Button ref={addButton} variant="contained" onClick={() => openEditor(undefined)}>Add a task</Button>
          </DialogActions>
        </>
      )}
    </Dialog>
  );
}
