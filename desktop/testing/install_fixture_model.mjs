// Puts the fixture chat model where the program's asset store keeps its default preset, as the
// browser tests do, asking the real back end (under the caller's environment) for the paths.
//   node install_fixture_model.mjs <program> [kind]  (AVNO_GGUF_FIXTURE names the model maker;
//                                                     kind as the maker takes it, "chat" unless named)
import { HeadlessBackend } from "../../web/tests/relay/headless_backend.mjs";
import { defaultModelId, installFixtureModel } from "../../web/tests/e2e/model_host.mjs";

const backend = new HeadlessBackend(process.argv[2], process.env);
try {
  const status = await installFixtureModel(backend, await defaultModelId(backend), process.argv[3]);
  console.log(status.modelPath);
} finally {
  const exit = await backend.close();
  if (exit.code !== 0) {
    console.error(`the back end ended badly (${exit.code ?? exit.signal}): ${backend.stderr}`);
    process.exitCode = 1;
  }
}
