import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { IndexingResumeTimer } from "./indexing_resume_timer";

describe("IndexingResumeTimer", () => {
  let busy = false;
  const resume = vi.fn();
  let timer: IndexingResumeTimer;
  beforeEach(() => {
    vi.useFakeTimers();
    busy = false;
    resume.mockReset();
    timer = new IndexingResumeTimer(resume, () => busy);
  });
  afterEach(() => vi.useRealTimers());

  it("resumes 30 s after it was deferred, once", () => {
    timer.defer();
    expect(timer.waiting).toBe(true);
    vi.advanceTimersByTime(29999);
    expect(resume).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(resume).toHaveBeenCalledTimes(1);
    expect(timer.waiting).toBe(false);
    vi.advanceTimersByTime(60000);
    expect(resume).toHaveBeenCalledTimes(1);
  });

  it("starts the quiet period again at every activity while waiting", () => {
    timer.defer();
    vi.advanceTimersByTime(20000);
    timer.activity();
    vi.advanceTimersByTime(20000);
    timer.activity();
    vi.advanceTimersByTime(29999);
    expect(resume).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(resume).toHaveBeenCalledTimes(1);
  });

  it("ignores activity while not waiting", () => {
    timer.activity();
    vi.advanceTimersByTime(60000);
    expect(resume).not.toHaveBeenCalled();
    expect(vi.getTimerCount()).toBe(0);
  });

  it("waits another period when the page is still busy", () => {
    timer.defer();
    busy = true;
    vi.advanceTimersByTime(30000);
    expect(resume).not.toHaveBeenCalled();
    expect(timer.waiting).toBe(true);
    busy = false;
    vi.advanceTimersByTime(30000);
    expect(resume).toHaveBeenCalledTimes(1);
  });

  it("cancels without resuming, and resumes at once when told", () => {
    timer.defer();
    timer.cancel();
    vi.advanceTimersByTime(60000);
    expect(resume).not.toHaveBeenCalled();
    expect(timer.waiting).toBe(false);
    timer.defer();
    timer.resumeNow();
    expect(resume).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(60000);
    expect(resume).toHaveBeenCalledTimes(1);
  });
});
