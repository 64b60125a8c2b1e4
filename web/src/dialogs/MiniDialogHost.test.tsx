// @vitest-environment happy-dom
import { ThemeProvider } from "@mui/material";
import { act, useReducer } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { MiniDialogHost } from "../frame/MiniDialogHost";
import { themeFor } from "../look/theme";
import { initialMiniDialogState, miniDialogReducer, type MiniDialogAttributes } from "./mini_dialog_state";

declare global {
  var IS_REACT_ACT_ENVIRONMENT: boolean;
}

let root: Root;
let container: HTMLElement;
let show: (attributes: MiniDialogAttributes) => void;

function Host() {
  const [state, dispatch] = useReducer(miniDialogReducer, initialMiniDialogState);
  show = (attributes) => dispatch({ type: "show", attributes });
  return <MiniDialogHost state={state} onClose={(id) => dispatch({ type: "close", id })} />;
}

beforeEach(async () => {
  globalThis.IS_REACT_ACT_ENVIRONMENT = true;
  vi.spyOn(console, "error").mockImplementation(() => {});
  container = document.createElement("div");
  document.body.append(container);
  root = createRoot(container);
  await act(async () =>
    root.render(
      <ThemeProvider theme={themeFor("avno")}>
        <Host />
      </ThemeProvider>,
    ),
  );
});

afterEach(async () => {
  await act(async () => root.unmount());
  container.remove();
});

function dialog(): HTMLElement | null {
  return document.querySelector('[role="dialog"]');
}

function button(label: string): HTMLButtonElement {
  const found = [...document.querySelectorAll("button")].find((b) => b.textContent === label);
  if (!found) throw new Error(`no button ${label}`);
  return found;
}

async function press(label: string): Promise<void> {
  await act(async () => button(label).click());
}

describe("the message dialog", () => {
  test("is labelled by its title and described by its message", async () => {
    await act(async () => show({ title: "Heads up", message: "Read this", continue: {} }));
    const d = dialog();
    const title = document.getElementById(d?.getAttribute("aria-labelledby") ?? "");
    const message = document.getElementById(d?.getAttribute("aria-describedby") ?? "");
    expect(title?.textContent).toBe("Heads up");
    expect(message?.textContent).toBe("Read this");
  });

  test("a main action that throws shows the error line and leaves both buttons usable", async () => {
    const action = vi.fn(async () => {
      throw new Error("no");
    });
    await act(async () => show({ title: "Try", continue: { text: "Go", action }, cancel: "Stop" }));
    await press("Go");
    expect(action).toHaveBeenCalledOnce();
    expect(dialog()?.querySelector('[role="alert"]')?.textContent).toBe("generic_error");
    expect(button("Go").disabled).toBe(false);
    expect(button("Stop").disabled).toBe(false);
    await press("Stop");
    await vi.waitFor(() => expect(dialog()).toBeNull());
  });

  test("a replaced dialog's slow action does not close the new dialog", async () => {
    let finish: () => void = () => {};
    const slow = () => new Promise<void>((resolve) => (finish = resolve));
    await act(async () => show({ title: "First", continue: { text: "Slow", action: slow } }));
    await press("Slow");
    expect(button("").disabled).toBe(true);
    // Escape while the main action runs does nothing.
    await act(async () => {
      dialog()?.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
    });
    expect(dialog()?.textContent).toContain("First");
    await act(async () => show({ title: "Second", continue: { text: "Fine" } }));
    await act(async () => finish());
    expect(dialog()?.textContent).toContain("Second");
    expect(button("Fine").disabled).toBe(false);
  });

  test("Escape closes a dialog whose action is not running", async () => {
    await act(async () => show({ title: "Esc" }));
    await act(async () => {
      dialog()?.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
    });
    await vi.waitFor(() => expect(dialog()).toBeNull());
  });

  test("the focus goes back to the control it came from, or to the fallback when its action removed that control", async () => {
    const fallback = document.createElement("input");
    const opener = document.createElement("button");
    document.body.append(fallback, opener);
    const focusFallback = vi.fn(() => fallback.focus());
    try {
      opener.focus();
      await act(async () => show({ title: "Delete?", continue: { text: "Delete", action: async () => opener.remove() }, cancel: "Cancel", focusFallback }));
      await press("Delete");
      await vi.waitFor(() => expect(dialog()).toBeNull());
      await vi.waitFor(() => expect(document.activeElement).toBe(fallback));

      document.body.append(opener);
      opener.focus();
      await act(async () => show({ title: "Delete?", continue: { text: "Delete" }, cancel: "Cancel", focusFallback }));
      await press("Cancel");
      await vi.waitFor(() => expect(dialog()).toBeNull());
      await vi.waitFor(() => expect(document.activeElement).toBe(opener));
      expect(focusFallback).toHaveBeenCalledOnce();
    } finally {
      fallback.remove();
      opener.remove();
    }
  });

  test.each([
    ["that lost the focus before the dialog showed (it was disabled while its action ran)", false],
    ["of a dialog that another one replaced", true],
  ])("the focus goes back to the control %s", async (_, replaced) => {
    const opener = document.createElement("button");
    document.body.append(opener);
    try {
      opener.focus();
      if (!replaced) {
        opener.blur();
        opener.disabled = true;
        expect(document.activeElement).toBe(document.body);
      }
      await act(async () => show({ title: "Could not attach", continue: { text: "Got it" }, cancel: false }));
      opener.disabled = false;
      if (replaced) await act(async () => show({ title: "Still not", continue: { text: "Got it" }, cancel: false }));
      await press("Got it");
      await vi.waitFor(() => expect(dialog()).toBeNull());
      await vi.waitFor(() => expect(document.activeElement).toBe(opener));
    } finally {
      opener.remove();
    }
  });

  test("without continue and cancel it has one button labelled with the cancel text", async () => {
    await act(async () => show({ title: "Only" }));
    const labels = [...(dialog()?.querySelectorAll("button") ?? [])].map((b) => b.textContent);
    expect(labels).toEqual(["cancel"]);
  });
});
