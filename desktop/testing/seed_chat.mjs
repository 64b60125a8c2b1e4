// Stores, through the real back end (under the caller's environment: its home and keyring), the
// chat the window then opens as its newest: the chat key the page looks for, and a question
// whose reply holds a one-pixel inline image and a crafted one above the page's size limit.
//   node seed_chat.mjs <program>
import { HeadlessBackend } from "../../web/tests/relay/headless_backend.mjs";

const pixel = "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==";
const crafted = `data:image/png;base64,${"A".repeat(40 * 1024)}`;

const backend = new HeadlessBackend(process.argv[2], process.env);
const call = async (cmd, args) => {
  const line = await backend.call(cmd, { args });
  if (!("ok" in line)) throw new Error(`${cmd}: ${JSON.stringify(line)}`);
  return line.ok;
};
const insert = (sessionUuid, sender, text, parentMessageUuid) =>
  call("chat_db_insert_message", { input: { sessionUuid, sender, text, parentMessageUuid, attachments: [], sources: [] } });
try {
  const key = await call("chat_crypto_generate_key", {});
  await call("secure_storage_set", { key: "localChatKey.v2", value: key });
  await call("chat_db_open", { input: { keyB64: key, recoveryKeysB64: [key] } });
  const { sessionUuid } = await call("chat_db_create_session", { title: "Images" });
  const question = await insert(sessionUuid, "self", "Draw", null);
  await insert(sessionUuid, "assistant", `A dot: ![dot](${pixel})\n\nAnd: ![crafted picture](${crafted})`, question.messageUuid);
} catch (e) {
  console.error(e.message);
  process.exitCode = 1;
} finally {
  const exit = await backend.close();
  if (exit.code !== 0) {
    console.error(`the back end ended badly (${exit.code ?? exit.signal}): ${backend.stderr}`);
    process.exitCode = 1;
  }
}
