// The page's own main-thread work, read from Chromium's trace. Each task's thread time is the
// processor time the renderer's main thread spent on it: unlike the task's wall-clock length, it
// does not grow while a busy machine makes the page wait for a processor, so a check on it holds
// on any machine.

const TASK_CATEGORIES = "toplevel,disabled-by-default-devtools.timeline,__metadata";

// Starts tracing `page`; `stop()` ends it and answers the main-thread tasks that ran meanwhile,
// each { startUs, wallMs, cpuMs } (startUs on the trace's clock).
export async function traceMainThreadTasks(context, page) {
  const cdp = await context.newCDPSession(page);
  const events = [];
  cdp.on("Tracing.dataCollected", ({ value }) => events.push(...value));
  const complete = new Promise((resolve) => cdp.once("Tracing.tracingComplete", resolve));
  await cdp.send("Tracing.start", { traceConfig: { includedCategories: TASK_CATEGORIES.split(",") }, transferMode: "ReportEvents" });
  return {
    async stop() {
      await cdp.send("Tracing.end");
      await complete;
      await cdp.detach();
      const mainThreads = new Set(
        events
          .filter((e) => e.ph === "M" && e.name === "thread_name" && e.args?.name === "CrRendererMain")
          .map((e) => `${e.pid}:${e.tid}`),
      );
      const tasks = events.filter((e) => e.ph === "X" && e.name === "RunTask" && mainThreads.has(`${e.pid}:${e.tid}`));
      if (mainThreads.size === 0 || tasks.length === 0) throw new Error("the trace holds no main-thread tasks of the page");
      if (!tasks.some((e) => typeof e.tdur === "number")) throw new Error("the trace has no thread times for the page's tasks");
      // A task cut by the end of tracing may carry no thread time; its wall-clock length bounds
      // it from above, so such a task can still fail a check but never pass one it should not.
      return tasks.map((e) => ({ startUs: e.ts, wallMs: e.dur / 1000, cpuMs: (e.tdur ?? e.dur) / 1000 }));
    },
  };
}
