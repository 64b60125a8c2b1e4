// Your Notes: the notes collections and their indexing, the "Your Notes" settings entry and
// dialog.
import type { ChatFeature } from "../frame/feature_registry";
import type { PageServices } from "../frame/page_services";
import { effectiveSettings, modelSettingsKey } from "../model/model_settings";
import { openNotesDialog } from "./notes_dialog_state";
import { startNotes } from "./notes_page_link";
import { NotesView } from "./NotesView";

// The model settings the page saved when it started (the model gate loads with the same).
function savedModelSettings() {
  try {
    const v = JSON.parse(localStorage.getItem(modelSettingsKey) ?? "{}") as { modelId?: unknown; contextLength?: unknown };
    return effectiveSettings({ modelId: typeof v.modelId === "string" ? v.modelId : "", contextLength: String(v.contextLength ?? "") });
  } catch {
    return {};
  }
}

// Indexing borrowed the model while the settings were open: load the chat model again.
async function restoreChatModel(page: PageServices): Promise<void> {
  if (page.state.get().gateStatus !== "ready") return;
  await page.models.cancelGeneration(-1);
  await page.models.ensureModelReady(savedModelSettings(), { emitProgress: false });
}

export const notesFeature: ChatFeature = {
  id: "notes",
  settingsEntries: [{ id: "notes", label: "Your Notes", order: 20, shown: (page) => page.inShell, select: () => openNotesDialog() }],
  views: [NotesView],
  start: (page) => startNotes(page, () => restoreChatModel(page)),
};
