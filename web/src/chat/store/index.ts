// The page's one chat store client.
import { programHost } from "./host";
import { createChatStore } from "./chat_store";

export const chatStore = createChatStore(programHost);
export type { ChatStore, BranchSelections } from "./chat_store";
export * from "./views";
export { normalizeTitle } from "./title";
