import { describe, expect, test, vi } from "vitest";
import { SourceDialogs } from "./source_dialogs";

describe("the sources' dialogs", () => {
  test("the introduction shows when the gate becomes ready with the menu closed, if it may", () => {
    const dialogs = new SourceDialogs();
    const claim = vi.fn(() => true);
    dialogs.gateChanged(false, false, claim);
    dialogs.gateChanged(true, true, claim);
    expect(dialogs.getSnapshot().introduction).toBe(false);
    dialogs.gateChanged(true, false, claim);
    expect(claim).not.toHaveBeenCalled();
    dialogs.gateChanged(false, false, claim);
    dialogs.gateChanged(true, false, () => false);
    expect(dialogs.getSnapshot().introduction).toBe(false);
    dialogs.gateChanged(false, false, claim);
    dialogs.gateChanged(true, false, claim);
    expect(dialogs.getSnapshot().introduction).toBe(true);
  });

  test("the packs dialog goes back to where it was opened from", () => {
    const dialogs = new SourceDialogs();
    const settings = vi.fn();
    dialogs.returnToIntroduction();
    dialogs.openPacks("introduction");
    expect(dialogs.getSnapshot()).toEqual({ introduction: false, packs: "introduction" });
    dialogs.backFromPacks(settings);
    expect(dialogs.getSnapshot().introduction).toBe(true);
    expect(settings).not.toHaveBeenCalled();
    dialogs.closeIntroduction();
    dialogs.openPacks("settings");
    expect(dialogs.anyOpen()).toBe(true);
    dialogs.backFromPacks(settings);
    expect(settings).toHaveBeenCalledOnce();
    expect(dialogs.anyOpen()).toBe(false);
  });
});
