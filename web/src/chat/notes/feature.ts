// Your Notes: the notes collections and their indexing.
import type { ChatFeature } from "../frame/feature_registry";

export const notesFeature: ChatFeature = { id: "notes" };
