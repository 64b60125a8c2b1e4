// @vitest-environment happy-dom
import { ThemeProvider } from "@mui/material";
import { act } from "react";
import { describe, expect, test, vi } from "vitest";
import { themeFor } from "../../look/theme";
import { useTestRoot } from "../../testing/react_root";
import { ModelSettingsDialog, openingFields, type ModelOption } from "./ModelSettingsDialog";
import type { StoredModelSettings } from "./model_settings";

const view = useTestRoot();

// The parent builds both afresh on every render, as the settings menu does.
const choices = (): ModelOption[] => [
  { id: "default", name: "Gemma (Default)" },
  { id: "lfm-vl-1.6b", name: "LFM 2.5 VL 1.6B (Q4_0)" },
  { id: "qwen-0.8b", name: "Qwen 3.5 0.8B (Q4_K_M)" },
];
const storedNow = (): StoredModelSettings => ({ modelId: "", contextLength: "" });

function dialogFor(open: boolean, onSave: (s: StoredModelSettings) => void) {
  return (
    <ThemeProvider theme={themeFor("avno")}>
      <ModelSettingsDialog open={open} stored={storedNow()} options={choices()} loadedModelName={undefined} busy={false} onClose={() => undefined} onSave={onSave} />
    </ThemeProvider>
  );
}

function button(label: string): HTMLButtonElement {
  const found = [...document.querySelectorAll("button")].find((b) => b.textContent === label);
  if (!found) throw new Error(`no button ${label}`);
  return found;
}

const contextField = () => [...document.querySelectorAll("input")].find((i) => i.labels?.[0]?.textContent?.startsWith("Context length")) as HTMLInputElement;

async function type(input: HTMLInputElement, value: string) {
  await act(async () => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(input, value);
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

async function pickModel(name: string) {
  const select = document.querySelector('[role="combobox"]') as HTMLElement;
  await act(async () => select.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, button: 0 })));
  const item = [...document.querySelectorAll('[role="option"]')].find((o) => o.textContent === name) as HTMLElement;
  await act(async () => item.click());
}

describe("the model settings dialog", () => {
  test.each([
    ["nothing stored", { modelId: "", contextLength: "" }, { modelId: "default", contextLength: "", expanded: false }],
    ["an offered model and a length", { modelId: "qwen-0.8b", contextLength: "4096" }, { modelId: "qwen-0.8b", contextLength: "4096", expanded: true }],
    ["a model no longer offered", { modelId: "gone", contextLength: "" }, { modelId: "default", contextLength: "", expanded: false }],
  ])("opens with %s", (_, stored, fields) => {
    expect(openingFields(stored, choices())).toEqual(fields);
  });

  test("keeps a typed length and a picked model while the page renders again, and starts afresh when opened again", async () => {
    const onSave = vi.fn();
    await view.render(dialogFor(true, onSave));
    await act(async () => button("Advanced limits").click());
    await type(contextField(), "4096");
    await pickModel("LFM 2.5 VL 1.6B (Q4_0)");
    // A window focus or a streaming reply renders the parent again.
    await view.render(dialogFor(true, onSave));
    await view.render(dialogFor(true, onSave));
    expect(contextField().value).toBe("4096");
    await act(async () => button("Save Model Settings").click());
    expect(onSave).toHaveBeenCalledWith({ modelId: "lfm-vl-1.6b", contextLength: "4096" });

    await view.render(dialogFor(false, onSave));
    await view.render(dialogFor(true, onSave));
    expect(contextField().value).toBe("");
    await act(async () => button("Save Model Settings").click());
    expect(onSave).toHaveBeenLastCalledWith({ modelId: "", contextLength: "" });
  });
});
