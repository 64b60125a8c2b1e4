import { describe, expect, test } from "vitest";
import { FakeTodoBackend } from "./fake_todo_backend";
import { TodoChangeSerializer } from "./todo_change_serializer";
import type { Todo } from "./todo_views";

const flush = () => new Promise((r) => setTimeout(r, 0));

describe("TodoChangeSerializer", () => {
  test("ticking and unticking within one round trip sends the second change with the first's version", async () => {
    const backend = new FakeTodoBackend();
    const task = backend.seed("Buy milk");
    const serializer = new TodoChangeSerializer();
    backend.holding = true;
    // Both clicks come from the same row, which still shows version 1.
    const tick = serializer.change(task, (t) => backend.setCompleted(t.id, t.version, true));
    const untick = serializer.change(task, (t) => backend.setCompleted(t.id, t.version, false));
    await flush();
    expect(backend.calls.map((c) => c.args.version)).toEqual([1]);
    backend.release();
    await flush();
    backend.release();
    const [first, second] = await Promise.all([tick, untick]);
    expect(backend.calls.map((c) => [c.command, c.args.version, c.args.completed])).toEqual([
      ["todo_set_completed", 1, true],
      ["todo_set_completed", 2, false],
    ]);
    expect(first.version).toBe(2);
    expect(second).toMatchObject({ version: 3, completedAtMs: null });
  });

  test("a list that caught up, or went past, is taken as given", async () => {
    const backend = new FakeTodoBackend();
    const task = backend.seed("Buy milk");
    const serializer = new TodoChangeSerializer();
    const ticked = await serializer.change(task, (t) => backend.setCompleted(t.id, t.version, true));
    // The refreshed list shows the answered task itself.
    await serializer.change(ticked, (t) => backend.setCompleted(t.id, t.version, false));
    // Changed elsewhere meanwhile (a confirmed reply): the list's newer version is used.
    const elsewhere = await backend.update(task.id, 3, "Buy oat milk", null);
    await serializer.change(elsewhere, (t) => backend.setCompleted(t.id, t.version, true));
    expect(backend.calls.filter((c) => c.command === "todo_set_completed").map((c) => c.args.version)).toEqual([1, 2, 4]);
  });

  test("three quick changes chain their versions", async () => {
    const backend = new FakeTodoBackend();
    const task = backend.seed("Call mum");
    const serializer = new TodoChangeSerializer();
    const changes = [true, false, true].map((done) => serializer.change(task, (t) => backend.setCompleted(t.id, t.version, done)));
    await Promise.all(changes);
    expect(backend.calls.map((c) => c.args.version)).toEqual([1, 2, 3]);
  });

  test("a failed change goes to its caller and the chain goes on", async () => {
    const backend = new FakeTodoBackend();
    const task = backend.seed("Water plants");
    const serializer = new TodoChangeSerializer();
    const stale: Todo = { ...task, version: 7 };
    const failed = serializer.change(stale, (t) => backend.setCompleted(t.id, t.version, true));
    const next = serializer.change(task, (t) => backend.setCompleted(t.id, t.version, true));
    await expect(failed).rejects.toMatchObject({ name: "refused.todo_changed" });
    await expect(next).resolves.toMatchObject({ version: 2 });
  });

  test("a deletion forgets the task, and changes of other tasks are independent", async () => {
    const backend = new FakeTodoBackend();
    const a = backend.seed("A");
    const b = backend.seed("B");
    const serializer = new TodoChangeSerializer();
    await serializer.change(a, (t) => backend.setCompleted(t.id, t.version, true));
    await serializer.change(b, (t) => backend.setCompleted(t.id, t.version, true));
    await serializer.change(a, (t) => backend.remove(t.id, t.version));
    // A task given at version 1 again is no longer mapped to the deleted task's last answer.
    const gone = serializer.change(a, (t) => backend.setCompleted(t.id, t.version, false));
    await expect(gone).rejects.toMatchObject({ name: "refused.todo_changed" });
    expect(backend.calls.map((c) => [c.command, c.args.id, c.args.version])).toEqual([
      ["todo_set_completed", "t1", 1],
      ["todo_set_completed", "t2", 1],
      ["todo_delete", "t1", 2],
      ["todo_set_completed", "t1", 1],
    ]);
  });
});
