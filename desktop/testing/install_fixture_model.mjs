// Puts the fixture chat model where the program's asset store keeps its default preset, as the
// browser tests do, asking the real back end (under the caller's environment) for the paths.
// With --embedding only the fixture embedding model, so that the chat model is left to download.
//   node install_fixture_model.mjs <program> [kind]  (AVNO_GGUF_FIXTURE names the model maker;
//                                                     kind as the maker takes it, "chat" unless named,
//                                                     or --embedding)
import { HeadlessBackend } from "../../web/tests/relay/headless_backend.mjs";
import { defaultModelId, installFixtureEmbedding, installFixtureModel } from "../../web/tests/e2e/model_host.mjs";

const backend = new HeadlessBackend(process.argv[2], process.env);
const kind = process.argv[3];
try {
  const id = await defaultModelId(backend);
  const status = kind === "--embedding" ? await installFixtureEmbedding(backend, id) : await installFixtureModel(backend, id, kind);
  console.log(status.modelPath);
} finally {
  const exit = await backend.close();
  if (exit.code !== 0) {
    console.error(`the back end ended badly (${exit.code ?? exit.signal}): ${backend.stderr}`);
    process.exitCode = 1;
  }
}
