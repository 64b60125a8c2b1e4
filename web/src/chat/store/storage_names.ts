// The names under which the chat key, the migration flag and the legacy records are kept.
export const chatKeyName = "localChatKey.v2";
export const legacyChatKeyName = "localChatKey";
export const legacyAttachmentKeyName = "legacyAttachmentKey.v2";
export const legacyLocalKeyName = "avno.chatKey.local";
export const legacyLocalStoreName = "avno.chat.store.v1";
export const migrationFlagName = "avno.chat.localMigration.v3";
export const legacyKeyFileName = "chat-keys.json";
export const attachmentsFolderName = "avno_llmchat_attachments_v2";
export const branchSelectionsPrefix = "avno.chat.branchSelections.v1.";
export const legacySignInKeys = ["masterKey", "remoteChatKey"];
export const legacyLocalRecords = [
  "user",
  "srpAttributes",
  "keyAttributes",
  "originalKeyAttributes",
  "isFirstLogin",
  "avno.chat.nativeMigration.v2",
];
export const legacyLocalKeyPrefix = "avno.chatKey";
export const legacyTokenName = "token";
