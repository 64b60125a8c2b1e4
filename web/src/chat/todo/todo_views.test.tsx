// @vitest-environment happy-dom
import { ThemeProvider } from "@mui/material";
import { act, type ReactNode } from "react";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { themeFor } from "../../look/theme";
import { useTestRoot } from "../../testing/react_root";
import { formatDueLine, toLocalFieldValue } from "./due_time";
import { TodoEditor } from "./TodoEditor";
import { TodoTurnButtons } from "./TodoTurnButtons";
import type { Todo, ToolTurnStatus } from "./todo_views";

const view = useTestRoot();

async function render(node: ReactNode) {
  await view.render(<ThemeProvider theme={themeFor("avno")}>{node}</ThemeProvider>);
}

function buttons(): { label: string; disabled: boolean }[] {
  return [...view.container.querySelectorAll("button")].map((b) => ({ label: b.textContent ?? "", disabled: b.disabled }));
}

function button(label: string): HTMLButtonElement {
  const found = [...view.container.querySelectorAll("button")].find((b) => b.textContent === label);
  if (!found) throw new Error(`no button ${label}`);
  return found;
}

async function type(input: HTMLInputElement, value: string) {
  await act(async () => {
    const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
    setter.call(input, value);
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

const field = (label: string) => [...view.container.querySelectorAll("input")].find((i) => i.labels?.[0]?.textContent?.startsWith(label)) as HTMLInputElement;

describe("the reply's to-do buttons", () => {
  const status = (confirm: string, undo: ToolTurnStatus["undo"]): ToolTurnStatus => ({ confirm, undo, canRetry: true });
  test.each([
    ["an offer", status("offered", "none"), false, [{ label: "Confirm", disabled: false }]],
    ["an offer while another reply generates", status("offered", "none"), true, [{ label: "Confirm", disabled: true }]],
    ["an expired offer", status("stale", "none"), false, [{ label: "Expired", disabled: true }]],
    ["applied changes", status("none", "available"), false, [{ label: "Undo", disabled: false }]],
    ["applied changes while generating", status("none", "available"), true, [{ label: "Undo", disabled: true }]],
    ["undone", status("none", "undone"), false, [{ label: "Undone", disabled: true }]],
    ["partly undone", status("none", "partlyUndone"), false, [{ label: "Partly undone", disabled: true }]],
    ["changed since", status("none", "stale"), false, [{ label: "Can't undo", disabled: true }]],
    ["nothing", status("none", "none"), false, []],
  ])("%s", async (_, s, generating, expected) => {
    await render(<TodoTurnButtons status={s} generating={generating} onConfirm={() => undefined} onUndo={() => undefined} />);
    expect(buttons()).toEqual(expected);
  });
});

describe("the task editor", () => {
  const due = new Date(2027, 0, 8, 17, 30, 15).getTime();
  const task: Todo = { id: "t1", title: "Buy milk", dueAtMs: due, completedAtMs: null, version: 3 };
  // Only the clock is fake: what has passed is judged against it, React's timers stay real.
  const now = new Date(2026, 11, 19, 17, 30).getTime();
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ["Date"], now });
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  async function editor(t: Todo | undefined) {
    const onSave = vi.fn();
    const onCancel = vi.fn();
    await render(<TodoEditor task={t} saving={false} titleId="x" onSave={onSave} onCancel={onCancel} />);
    return { onSave, onCancel };
  }

  const submit = () => act(async () => button(task ? "Save" : "Add a task").click());

  test("saved unchanged it just closes", async () => {
    const { onSave, onCancel } = await editor(task);
    await type(field("Task name"), "  Buy milk ");
    await act(async () => button("Save").click());
    expect(onSave).not.toHaveBeenCalled();
    expect(onCancel).toHaveBeenCalledOnce();
  });

  test("a new name keeps the task's own due time, to the millisecond", async () => {
    const { onSave } = await editor(task);
    await type(field("Task name"), "Buy oat milk");
    await submit();
    expect(onSave).toHaveBeenCalledWith("Buy oat milk", due);
  });

  test("a changed due field is read as local time; switched off there is none", async () => {
    const { onSave } = await editor(task);
    expect(field("Due date").value).toBe("2027-01-08T17:30");
    await type(field("Due date"), "2027-02-01T09:00");
    await submit();
    expect(onSave).toHaveBeenLastCalledWith("Buy milk", new Date(2027, 1, 1, 9, 0).getTime());
    await act(async () => field("Set a due date").click());
    await submit();
    expect(onSave).toHaveBeenLastCalledWith("Buy milk", null);
  });

  test("a new task: titled Add a task, blank names cannot be added, the switch proposes the next full hour", async () => {
    const { onSave } = await editor(undefined);
    expect(view.container.querySelector("#x")?.textContent).toBe("Add a task");
    expect(button("Add a task").disabled).toBe(true);
    await type(field("Task name"), "   ");
    expect(button("Add a task").disabled).toBe(true);
    await type(field("Task name"), " Call mum ");
    const before = Date.now();
    await act(async () => field("Set a due date").click());
    const hour = new Date(before + 3600_000);
    hour.setMinutes(0, 0, 0);
    expect(field("Due date").value).toBe(toLocalFieldValue(hour.getTime()));
    await act(async () => button("Add a task").click());
    expect(onSave).toHaveBeenCalledWith("Call mum", hour.getTime());
  });

  // The clock at a zone's hour that repeats, or is skipped, or at a zone half an hour off: the
  // proposal is the next full hour the field can hold, ahead of now, stored without asking.
  test.each([
    ["New York, 01:30 daylight time, the first of the two", "America/New_York", Date.UTC(2027, 10, 7, 5, 30), "2027-11-07T02:00", Date.UTC(2027, 10, 7, 7)],
    ["New York, 01:05 daylight time", "America/New_York", Date.UTC(2027, 10, 7, 5, 5), "2027-11-07T02:00", Date.UTC(2027, 10, 7, 7)],
    ["New York, 01:30 standard time, the second of the two", "America/New_York", Date.UTC(2027, 10, 7, 6, 30), "2027-11-07T02:00", Date.UTC(2027, 10, 7, 7)],
    ["New York, 00:30, the hour before", "America/New_York", Date.UTC(2027, 10, 7, 4, 30), "2027-11-07T01:00", Date.UTC(2027, 10, 7, 5)],
    ["Berlin, 02:30 summer time, the first of the two", "Europe/Berlin", Date.UTC(2027, 9, 31, 0, 30), "2027-10-31T03:00", Date.UTC(2027, 9, 31, 2)],
    ["New York, 01:59 on the night the clocks go forward", "America/New_York", Date.UTC(2027, 2, 14, 6, 59), "2027-03-14T03:00", Date.UTC(2027, 2, 14, 7)],
    ["Kolkata, 12:40", "Asia/Kolkata", Date.UTC(2027, 5, 1, 7, 10), "2027-06-01T13:00", Date.UTC(2027, 5, 1, 7, 30)],
    ["Casey, 23:30 before the clocks went back three hours at midnight", "Antarctica/Casey", Date.UTC(2022, 2, 12, 12, 30), "2022-03-13T00:00", Date.UTC(2022, 2, 12, 16)],
    ["Lord Howe, 01:10 before the clocks go back half an hour", "Australia/Lord_Howe", Date.UTC(2027, 3, 3, 14, 10), "2027-04-04T02:00", Date.UTC(2027, 3, 3, 15, 30)],
  ])("the switch proposes a time ahead: %s", async (_, zone, clock, shown, stored) => {
    const machineZone = process.env.TZ;
    process.env.TZ = zone;
    try {
      vi.setSystemTime(clock);
      const { onSave } = await editor(undefined);
      await type(field("Task name"), "Take the bins out");
      await act(async () => field("Set a due date").click());
      expect(field("Due date").value).toBe(shown);
      expect(dueLine()?.getAttribute("data-past")).not.toBe("true");
      await act(async () => button("Add a task").click());
      expect(onSave).toHaveBeenCalledWith("Take the bins out", stored);
    } finally {
      if (machineZone === undefined) delete process.env.TZ;
      else process.env.TZ = machineZone;
    }
  });

  const dueLine = () => view.container.querySelector("#todo-editor-due-line");
  const alertText = () => view.container.querySelector("[role=alert]")?.textContent;

  test("the line under the field shows the time that will be stored, as the field's parts made it", async () => {
    await editor(undefined);
    await type(field("Task name"), "Pay rent");
    await act(async () => field("Set a due date").click());
    const meant = new Date(2026, 11, 20, 9, 0).getTime();
    await type(field("Due date"), "2026-12-20T09:00");
    expect(dueLine()?.textContent).toBe(`Due ${formatDueLine(meant, now)}`);
    expect(field("Due date").getAttribute("aria-describedby")).toBe("todo-editor-due-line");
    // "12 20 2026", Tab, "09 00" as WebKitGTK's field takes the digits.
    const taken = new Date(2026, 11, 1, 17, 0).getTime();
    await type(field("Due date"), "2026-12-01T17:00");
    expect(dueLine()?.textContent).toBe(`Due ${formatDueLine(taken, now)} (already passed)`);
    expect(dueLine()?.getAttribute("data-past")).toBe("true");
    await type(field("Due date"), "");
    expect(dueLine()).toBeNull();
  });

  test("editing a task, the line shows the time in the field, not the one stored", async () => {
    await editor(task);
    expect(dueLine()?.textContent).toBe(`Due ${formatDueLine(new Date(2027, 0, 8, 17, 30).getTime(), now)}`);
    await type(field("Due date"), "2027-02-01T09:00");
    expect(dueLine()?.textContent).toBe(`Due ${formatDueLine(new Date(2027, 1, 1, 9, 0).getTime(), now)}`);
  });

  test("a due time in the past is stored only after the person agrees; another time asks again", async () => {
    const { onSave } = await editor(undefined);
    await type(field("Task name"), "Pay rent");
    await act(async () => field("Set a due date").click());
    await type(field("Due date"), "2026-12-01T17:00");
    await act(async () => button("Add a task").click());
    expect(onSave).not.toHaveBeenCalled();
    expect(alertText()).toBe("This due time has already passed. Choose a later time, or press Add anyway to keep it.");
    await type(field("Due date"), "2026-12-02T17:00");
    expect(alertText()).toBeUndefined();
    await act(async () => button("Add a task").click());
    expect(onSave).not.toHaveBeenCalled();
    await act(async () => button("Add anyway").click());
    expect(onSave).toHaveBeenCalledWith("Pay rent", new Date(2026, 11, 2, 17, 0).getTime());
  });

  test("a later time is stored at once", async () => {
    const { onSave } = await editor(undefined);
    await type(field("Task name"), "Pay rent");
    await act(async () => field("Set a due date").click());
    await type(field("Due date"), "2026-12-20T09:00");
    await act(async () => button("Add a task").click());
    expect(onSave).toHaveBeenCalledWith("Pay rent", new Date(2026, 11, 20, 9, 0).getTime());
  });

  test("a task's own passed time is kept without asking; changed to another passed time, it asks", async () => {
    const overdue: Todo = { ...task, dueAtMs: new Date(2026, 10, 30, 8, 0, 30).getTime() };
    const edited = await editor(overdue);
    await type(field("Task name"), "Buy oat milk");
    await act(async () => button("Save").click());
    expect(edited.onSave).toHaveBeenCalledWith("Buy oat milk", overdue.dueAtMs);
    // Its time changed to another passed one: asked, as for a new task.
    await type(field("Due date"), "2026-11-29T08:00");
    await act(async () => button("Save").click());
    expect(edited.onSave).toHaveBeenCalledTimes(1);
    expect(alertText()).toBe("This due time has already passed. Choose a later time, or press Save anyway to keep it.");
  });

  test("Enter in the name submits, but not while an input method composes", async () => {
    const { onSave } = await editor(undefined);
    const name = field("Task name");
    await type(name, "Water plants");
    await act(async () => name.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", keyCode: 229, bubbles: true })));
    expect(onSave).not.toHaveBeenCalled();
    await act(async () => name.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true })));
    expect(onSave).toHaveBeenCalledWith("Water plants", null);
  });
});
