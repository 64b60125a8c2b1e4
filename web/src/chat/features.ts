// The features of the chat page, each from its own folder. The frame places what they register.
import type { ChatFeature } from "./frame/feature_registry";
import { notesFeature } from "./notes/feature";
import { sourcesFeature } from "./sources/feature";
import { todoFeature } from "./todo/feature";
import { voiceFeature } from "./voice/feature";

export const chatFeatures: readonly ChatFeature[] = [
  sourcesFeature,
  notesFeature,
  todoFeature,
  voiceFeature,
];
