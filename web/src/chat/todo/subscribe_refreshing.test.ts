import { describe, expect, test } from "vitest";
import { subscribeRefreshing, type ChangeSubscriber } from "./subscribe_refreshing";

interface Deferred<T> {
  promise: Promise<T>;
  resolve(value: T): void;
  reject(error: unknown): void;
}

function deferred<T>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

const flush = () => new Promise((r) => setTimeout(r, 0));

// A fetch whose answers the test hands out, in any order; and an event source it fires.
function harness(subscription?: Deferred<() => void>) {
  const answers: Deferred<string>[] = [];
  const applied: string[] = [];
  const errors: unknown[] = [];
  let fire: (() => void) | undefined;
  let unsubscribed = 0;
  const subscribe: ChangeSubscriber = (onChange) => {
    fire = onChange;
    const end = () => void unsubscribed++;
    if (subscription) return subscription.promise.then(() => end);
    return Promise.resolve(end);
  };
  const fetch = () => {
    const d = deferred<string>();
    answers.push(d);
    return d.promise;
  };
  const sub = subscribeRefreshing(fetch, (d) => applied.push(d), (e) => errors.push(e), subscribe);
  return { sub, answers, applied, errors, fire: () => fire?.(), unsubscribed: () => unsubscribed };
}

describe("subscribeRefreshing", () => {
  test("fetches at creation and again once subscribed, then on every change event", async () => {
    const h = harness();
    await flush();
    expect(h.answers).toHaveLength(2);
    h.fire();
    h.fire();
    expect(h.answers).toHaveLength(4);
  });

  test("an older answer arriving after a newer one is dropped, and refresh settles after the newest", async () => {
    const h = harness();
    await flush();
    h.answers.forEach((a, i) => a.resolve(`start ${i}`));
    await flush();
    h.applied.length = 0;
    const first = h.sub.refresh();
    let firstSettled = false;
    void first.then(() => (firstSettled = true));
    const second = h.sub.refresh();
    const [older, newer] = h.answers.slice(-2) as [Deferred<string>, Deferred<string>];
    older.resolve("old");
    await flush();
    // The first refresh's own fetch has answered, but a newer one is still running.
    expect(firstSettled).toBe(false);
    expect(h.applied).toEqual([]);
    newer.resolve("new");
    await Promise.all([first, second]);
    expect(h.applied).toEqual(["new"]);
  });

  test("an older answer arriving late after the newer is not applied over it", async () => {
    const h = harness();
    await flush();
    const [a, b] = h.answers as [Deferred<string>, Deferred<string>];
    b.resolve("newer");
    await flush();
    a.resolve("older");
    await flush();
    expect(h.applied).toEqual(["newer"]);
  });

  test("failures go to onError only for the newest refresh", async () => {
    const h = harness();
    await flush();
    const [a, b] = h.answers as [Deferred<string>, Deferred<string>];
    a.reject(new Error("old failure"));
    b.reject(new Error("new failure"));
    await flush();
    expect(h.errors.map((e) => (e as Error).message)).toEqual(["new failure"]);
  });

  test("after dispose nothing is applied and the subscription ends once", async () => {
    const h = harness();
    await flush();
    h.sub.dispose();
    h.sub.dispose();
    h.answers.forEach((a) => a.resolve("late"));
    await flush();
    expect(h.applied).toEqual([]);
    expect(h.unsubscribed()).toBe(1);
  });

  test("disposed before the subscription is ready: it ends as soon as it is", async () => {
    const ready = deferred<() => void>();
    const h = harness(ready);
    h.sub.dispose();
    ready.resolve(() => undefined);
    await flush();
    expect(h.unsubscribed()).toBe(1);
    // No second fetch for a subscription nobody wants.
    expect(h.answers).toHaveLength(1);
  });

  test("a failed subscription is reported", async () => {
    const errors: unknown[] = [];
    subscribeRefreshing(
      async () => "x",
      () => undefined,
      (e) => errors.push(e),
      () => Promise.reject(new Error("no events")),
    );
    await flush();
    expect(errors.map((e) => (e as Error).message)).toEqual(["no events"]);
  });
});
