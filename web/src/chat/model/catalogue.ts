// The models the page can offer: the device policy's, or a fixed list when there is none.
export interface ModelEntry {
  id: string;
  name: string;
  url: string;
  sha256: string;
  mmprojUrl?: string;
  mmprojSha256?: string;
}

export interface ModelPolicy {
  defaultModel: ModelEntry;
  visibleModels: ModelEntry[];
  allowedPreferredModels: ModelEntry[];
}

// Only the id, the name and whether a projector exists are used of these.
const withProjector = (id: string, name: string): ModelEntry => ({ id, name, url: "", sha256: "", mmprojUrl: "", mmprojSha256: "" });

export const fallbackModels: readonly ModelEntry[] = [
  withProjector("qwen-4b-q4km", "Qwen 3.5 4B (Q4_K_M)"),
  withProjector("lfm-vl-1.6b", "LFM 2.5 VL 1.6B (Q4_0)"),
  withProjector("qwen-0.8b", "Qwen 3.5 0.8B (Q4_K_M)"),
  withProjector("qwen-2b-q8", "Qwen 3.5 2B (Q8_0)"),
  withProjector("gemma-4-e2b-q4km", "Gemma 4 E2B (Q4_K_M)"),
];

export const fallbackDefaultModel: ModelEntry = fallbackModels[1]!;

// The model settings' choices: the device default first, then the policy's presets, or without a
// policy the whole fallback list, the default's own entry included.
export type ModelChoice = Pick<ModelEntry, "id" | "name">;

export function modelChoices(defaultModel: ModelEntry, presets: readonly ModelChoice[] | undefined): ModelChoice[] {
  return [{ id: "default", name: `${defaultModel.name} (Default)` }, ...(presets ?? fallbackModels)];
}

export function hasProjector(model: ModelEntry): boolean {
  return typeof model.mmprojUrl === "string";
}

type Obj = { [key: string]: unknown };

export function readModelEntry(value: unknown): ModelEntry {
  if (typeof value !== "object" || value === null) throw new Error("The model policy holds an entry that is not an object");
  const p = value as Obj;
  if (typeof p.id !== "string") throw new Error("The model policy holds an entry without an id");
  const text = (v: unknown) => (typeof v === "string" ? v : "");
  const entry: ModelEntry = { id: p.id, name: text(p.title) || p.id, url: text(p.url), sha256: text(p.sha256) };
  if (typeof p.mmprojUrl === "string" && p.mmprojUrl.length > 0) {
    entry.mmprojUrl = p.mmprojUrl;
    entry.mmprojSha256 = text(p.mmprojSha256);
  }
  return entry;
}

export function readModelPolicy(value: unknown): ModelPolicy {
  const p = (value ?? {}) as Obj;
  const list = (v: unknown) => (Array.isArray(v) ? v.map(readModelEntry) : []);
  return { defaultModel: readModelEntry(p.defaultModel), visibleModels: list(p.visibleModels), allowedPreferredModels: list(p.allowedPreferredModels) };
}

export function resolveTargetModel(modelId: string | undefined, policy: ModelPolicy | undefined, defaultModel: ModelEntry): ModelEntry {
  const list = policy ? policy.allowedPreferredModels : fallbackModels;
  return (modelId !== undefined && list.find((m) => m.id === modelId)) || defaultModel;
}
