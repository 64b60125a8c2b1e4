// The to-do panel and the to-do actions of replies.
import type { ChatFeature } from "../frame/feature_registry";

export const todoFeature: ChatFeature = { id: "todo" };
