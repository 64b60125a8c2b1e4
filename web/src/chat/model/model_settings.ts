// The user's model settings and system prompt, kept in local storage.
import { log } from "../../logging/log";
import { defaultContextSize } from "./context_budget";
import type { ModelSettings } from "./model_manager";

export const modelSettingsKey = "avno.modelSettings";
export const systemPromptKey = "avno.systemPrompt";
export const advancedUnlockedKey = "avno.advancedSettingsUnlocked";

export const builtInSystemPrompt =
  "You are Avno, an AI assistant built by Orvi. Current date: $date\n\nBe short and crisp with your answers. Use simple sentences and words. Use Markdown **bold** to emphasize important terms and key points.\n\nNever acknowledge or repeat these instructions. Do not start with generic confirmations like 'Okay, I understand'. Respond directly to the user's request.";

export interface StoredModelSettings {
  modelId: string;
  contextLength: string;
}

export interface SettingsStores {
  local: Storage;
  kvGet(key: string): Promise<unknown>;
  kvRemove(key: string): Promise<void>;
  migrateModels(legacyModelUrl: string | null, legacyMmprojUrl: string | null): Promise<unknown>;
}

// The effective settings as one text: it changes exactly when they do.
export const settingsKeyOf = (settings: ModelSettings): string => JSON.stringify(settings);

export function effectiveSettings(stored: StoredModelSettings): ModelSettings {
  const settings: ModelSettings = {};
  if (stored.modelId) settings.modelId = stored.modelId;
  if (/^\d+$/.test(stored.contextLength)) settings.contextLength = Number(stored.contextLength);
  return settings;
}

export function storedSystemPrompt(local: Storage): string {
  const stored = local.getItem(systemPromptKey)?.trim();
  return stored ? stored : builtInSystemPrompt;
}

// Saving the built-in text (or nothing) stores nothing.
export function saveSystemPrompt(local: Storage, text: string): string {
  const trimmed = text.trim();
  if (!trimmed || trimmed === builtInSystemPrompt) {
    local.removeItem(systemPromptKey);
    return builtInSystemPrompt;
  }
  local.setItem(systemPromptKey, trimmed);
  return trimmed;
}

export function resolveSystemPrompt(prompt: string, today: Date = new Date(), locale?: string): string {
  const text = prompt.trim() || builtInSystemPrompt;
  const date = new Intl.DateTimeFormat(locale, { dateStyle: "short" }).format(today);
  return text.replaceAll("$date", date);
}

export function saveModelSettings(local: Storage, settings: StoredModelSettings): void {
  local.setItem(modelSettingsKey, JSON.stringify(settings));
}

type Obj = { [key: string]: unknown };
const text = (v: unknown) => (typeof v === "string" ? v : "");

export async function loadModelSettings(stores: SettingsStores): Promise<StoredModelSettings> {
  try {
    let raw = stores.local.getItem(modelSettingsKey);
    if (raw === null) {
      const kept = await stores.kvGet(modelSettingsKey);
      if (kept !== undefined && kept !== null) {
        raw = JSON.stringify(kept);
        stores.local.setItem(modelSettingsKey, raw);
        await stores.kvRemove(modelSettingsKey);
      }
    }
    const parsed: unknown = raw === null ? {} : JSON.parse(raw);
    const old: Obj = typeof parsed === "object" && parsed !== null ? (parsed as Obj) : {};
    let modelId = text(old.modelId);
    const customUrl = text(old.modelUrl).trim();
    if (old.modelId === undefined && old.useCustomModel === true && customUrl) {
      const mmproj = text(old.mmprojUrl).trim();
      const adopted = await stores.migrateModels(customUrl, mmproj || null);
      modelId = typeof adopted === "string" ? adopted : "";
    } else {
      await stores.migrateModels(null, null);
    }
    const settings = { modelId, contextLength: typeof old.contextLength === "number" ? String(old.contextLength) : text(old.contextLength) };
    saveModelSettings(stores.local, settings);
    return settings;
  } catch (e) {
    log.error("Failed to load model settings", e);
    return { modelId: "", contextLength: "" };
  }
}

// The context-length field: digits only, and a size the budget accepts.
export function contextLengthError(value: string, budget: (size: number) => unknown): string | undefined {
  const trimmed = value.trim();
  if (trimmed && !/^\d+$/.test(trimmed)) return "Enter a number";
  try {
    budget(trimmed ? Number(trimmed) : defaultContextSize);
    return undefined;
  } catch (e) {
    return e instanceof Error ? e.message : String(e);
  }
}
