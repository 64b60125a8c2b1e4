// The program's own commands, declared once: name -> argument and answer types. Commands whose
// pages are not built yet take a plain argument object and answer an unchecked value.

export type JsonObject = { [key: string]: unknown };

export interface SystemInfo {
  platform: string;
  totalMemoryBytes: number | null;
}

interface Untyped {
  args: JsonObject;
  result: unknown;
}

interface RawBody {
  raw: true;
  result: unknown;
}

export interface CommandMap {
  system_info: { args: Record<string, never>; result: SystemInfo };
  voice_create: Untyped;
  voice_run: Untyped;
  voice_stop: Untyped;
  voice_capture_failed: Untyped;
  voice_insert: Untyped;
  voice_unavailable_reason: Untyped;
  voice_restart_page: Untyped;
  voice_take_kept_draft: Untyped;
  voice_sound_server_present: Untyped;
  voice_feed: RawBody;
  chat_db_open: Untyped;
  chat_db_has_existing_store: Untyped;
  chat_db_create_session: Untyped;
  chat_db_get_session: Untyped;
  chat_db_list_sessions: Untyped;
  chat_db_list_sessions_with_preview: Untyped;
  chat_db_upsert_session: Untyped;
  chat_db_update_session_title: Untyped;
  chat_db_delete_session: Untyped;
  chat_db_get_messages: Untyped;
  chat_db_insert_message: Untyped;
  chat_db_insert_message_with_uuid: Untyped;
  chat_db_finish_reply: Untyped;
  chat_db_compress_attachment_image_file: Untyped;
  chat_crypto_generate_key: Untyped;
  chat_crypto_encrypt_field: Untyped;
  chat_crypto_decrypt_field: Untyped;
  chat_crypto_encrypt_payload: Untyped;
  chat_crypto_decrypt_payload: Untyped;
  chat_crypto_encrypt_attachment: RawBody;
  chat_crypto_decrypt_attachment: RawBody;
  secure_storage_get: Untyped;
  secure_storage_set: Untyped;
  secure_storage_delete: Untyped;
  llm_init_backend: Untyped;
  llm_load_model: Untyped;
  llm_free_model: Untyped;
  llm_create_context: Untyped;
  llm_free_context: Untyped;
  llm_prewarm_multimodal_context: Untyped;
  llm_generate_chat_stream: Untyped;
  llm_cancel: Untyped;
  llm_model_status: Untyped;
  llm_download_model: Untyped;
  llm_cancel_model_download: Untyped;
  llm_model_download_size: Untyped;
  llm_migrate_models: Untyped;
  llm_model_state_epoch: Untyped;
  llm_retrieval_epoch: Untyped;
  desktop_model_policy: Untyped;
  knowledge_catalog: Untyped;
  knowledge_download_pack: Untyped;
  knowledge_cancel_pack_download: Untyped;
  knowledge_retrieve: Untyped;
  conversation_prepare: Untyped;
  conversation_resolve_followup: Untyped;
  notes_list_collections: Untyped;
  notes_add_collection: Untyped;
  notes_remove_collection: Untyped;
  notes_index_collection: Untyped;
  notes_open_document: Untyped;
  todo_list: Untyped;
  todo_create: Untyped;
  todo_update: Untyped;
  todo_set_completed: Untyped;
  todo_delete: Untyped;
  tool_turn_statuses: Untyped;
  tool_turn_confirm: Untyped;
  tool_turn_undo: Untyped;
}

export type CommandName = keyof CommandMap;
export type JsonCommand = { [K in CommandName]: CommandMap[K] extends RawBody ? never : K }[CommandName];
export type RawCommand = { [K in CommandName]: CommandMap[K] extends RawBody ? K : never }[CommandName];
export type CommandArgs<K extends JsonCommand> = CommandMap[K] extends { args: infer A } ? A : never;
export type CommandResult<K extends CommandName> = CommandMap[K]["result"];

// The names, for checks against the native command table.
export const commandNames: readonly CommandName[] = [
  "system_info", "voice_create", "voice_run", "voice_stop", "voice_capture_failed", "voice_insert",
  "voice_unavailable_reason", "voice_restart_page", "voice_take_kept_draft", "voice_sound_server_present", "voice_feed", "chat_db_open", "chat_db_has_existing_store",
  "chat_db_create_session", "chat_db_get_session", "chat_db_list_sessions",
  "chat_db_list_sessions_with_preview", "chat_db_upsert_session", "chat_db_update_session_title",
  "chat_db_delete_session", "chat_db_get_messages", "chat_db_insert_message",
  "chat_db_insert_message_with_uuid", "chat_db_finish_reply", "chat_db_compress_attachment_image_file",
  "chat_crypto_generate_key", "chat_crypto_encrypt_field", "chat_crypto_decrypt_field",
  "chat_crypto_encrypt_payload", "chat_crypto_decrypt_payload", "chat_crypto_encrypt_attachment",
  "chat_crypto_decrypt_attachment", "secure_storage_get", "secure_storage_set", "secure_storage_delete",
  "llm_init_backend", "llm_load_model", "llm_free_model", "llm_create_context", "llm_free_context",
  "llm_prewarm_multimodal_context", "llm_generate_chat_stream", "llm_cancel", "llm_model_status",
  "llm_download_model", "llm_cancel_model_download", "llm_model_download_size", "llm_migrate_models",
  "llm_model_state_epoch", "llm_retrieval_epoch", "desktop_model_policy", "knowledge_catalog",
  "knowledge_download_pack", "knowledge_cancel_pack_download", "knowledge_retrieve",
  "conversation_prepare", "conversation_resolve_followup", "notes_list_collections",
  "notes_add_collection", "notes_remove_collection", "notes_index_collection", "notes_open_document",
  "todo_list", "todo_create", "todo_update", "todo_set_completed", "todo_delete", "tool_turn_statuses",
  "tool_turn_confirm", "tool_turn_undo",
];
