// What the page says about notes: errors by their code, and each collection's activity.

export const removalWaitText = "Wait for indexing to finish, then remove this folder.";

const errorTexts: Record<string, string> = {
  duplicate: "That folder is already in Your Notes.",
  nested: "Choose a folder that does not contain another Notes folder.",
  invalid_folder: "That folder is unavailable. Check its location and permissions.",
  unavailable: "That folder is unavailable. Check its location and permissions.",
  source_unavailable: "That folder is unavailable. Check its location and permissions.",
  embedding_missing: "The knowledge embedding model must be downloaded first.",
  collection_too_large: "This folder contains too many notes to index.",
};

export function notesErrorText(error: unknown): string {
  const name = error instanceof Error ? error.name : undefined;
  if (name !== undefined && Object.hasOwn(errorTexts, name)) return errorTexts[name]!;
  const message = error instanceof Error ? error.message.trim() : "";
  return message.length > 0 ? message : "Your Notes could not be updated. Please try again.";
}

export type CollectionActivity =
  | "failed"
  | "starting"
  | "updateRequested"
  | "updateScheduled"
  | "waitingForGeneration"
  | "waitingForChat"
  | "waitingForModel";

const activityTexts: Partial<Record<CollectionActivity, string>> = {
  updateRequested: "Update queued. Keep Avno open.",
  updateScheduled: "Changes detected in this folder.",
  waitingForGeneration: "Indexing will resume after the current response.",
  waitingForModel: "Indexing will start when the model is ready.",
  waitingForChat: "Indexing will resume when chat is idle.",
};

export function activityText(activity: CollectionActivity | undefined): string | undefined {
  return activity === undefined ? undefined : activityTexts[activity];
}
