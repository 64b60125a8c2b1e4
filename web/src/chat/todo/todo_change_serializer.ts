// Runs the panel's task changes one after another. The list may lag behind the answers of
// changes already made, so a change given a task at a version this run of changes already
// moved past is made on the task as the last change answered it: ticking and unticking quickly
// sends the second change with the version the first produced.
import type { Todo } from "./todo_views";

interface Remembered {
  fromVersion: number;
  task: Todo;
}

export class TodoChangeSerializer {
  private chain: Promise<unknown> = Promise.resolve();
  private readonly remembered = new Map<string, Remembered>();

  // Runs `action` after every change queued before it; its failure goes to this caller only.
  // An answer without a task (a deletion) forgets the task.
  change<R extends Todo | void | null | undefined>(task: Todo, action: (task: Todo) => Promise<R>): Promise<R> {
    const run = this.chain.then(() => this.run(task, action));
    this.chain = run.catch(() => undefined);
    return run;
  }

  private async run<R extends Todo | void | null | undefined>(given: Todo, action: (task: Todo) => Promise<R>): Promise<R> {
    const entry = this.remembered.get(given.id);
    const chosen =
      entry && given.version >= entry.fromVersion && given.version <= entry.task.version ? entry.task : given;
    const answer = await action(chosen);
    if (answer) {
      const fromVersion = entry && entry.task.version === chosen.version ? entry.fromVersion : chosen.version;
      this.remembered.set(given.id, { fromVersion, task: answer });
    } else {
      this.remembered.delete(given.id);
    }
    return answer;
  }
}
