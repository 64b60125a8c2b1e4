// Work the page does when it is idle: the model check.
const idleDeadlineMs = 2000;

// When the page is idle, at the latest after the deadline. The plain timer also stands behind the
// idle callback, so that a view whose idle callbacks never come still checks in time.
export function scheduleIdle(work: () => void): () => void {
  let idle: number | undefined;
  const cancel = () => {
    clearTimeout(timer);
    if (idle !== undefined) cancelIdleCallback(idle);
  };
  const once = () => {
    cancel();
    work();
  };
  const timer = setTimeout(once, idleDeadlineMs);
  if (typeof requestIdleCallback === "function") idle = requestIdleCallback(once, { timeout: idleDeadlineMs });
  return cancel;
}
