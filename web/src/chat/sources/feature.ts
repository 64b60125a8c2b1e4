// Knowledge packs and the sources of replies.
import type { ChatFeature } from "../frame/feature_registry";

export const sourcesFeature: ChatFeature = { id: "sources" };
