// gguf_fixture: writes the tiny test models.
//   gguf_fixture chat <path>       a llama-architecture chat model with a chat template, whose
//                                  reply is eight plain words, whatever the prompt
//   gguf_fixture embedding <path>  a one-layer model 768 values wide
//   gguf_fixture scripted-chat <path>  the chat model whose greedy reply is "noted"
//   gguf_fixture looping-chat <path>   the chat model whose reply is "la la la ..." until its
//                                      token budget ends, even when sampled
//   gguf_fixture slow-looping-chat <path>  the same reply from a model wide enough (about 280 MB)
//                                      that each word takes real work: the reply lasts many
//                                      seconds even on a fast machine, for a person to act during it
//   gguf_fixture tool-call-chat <path>  the chat model with a Qwen-family template whose reply is
//                                      one `save_to_do` call when offered the to-do tools
//   gguf_fixture tool-calls-chat <path> the same, whose reply goes on from one `save_to_do` call to
//                                      the next, as many as the request allows
//   gguf_fixture projector <path>  a CLIP vision projector for the chat model
//   gguf_fixture benchmark <path>  the benchmark's 0.8 B Q4_0 chat model
#include <cstdio>
#include <string_view>

#include "assistant/llm/testing/gguf_fixture.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: gguf_fixture chat|embedding|scripted-chat|looping-chat|slow-looping-chat|tool-call-chat|tool-calls-chat|projector|benchmark <path>\n");
    return 2;
  }
  const std::string_view kind = argv[1];
  std::expected<void, std::string> written;
  if (kind == "chat") {
    written = avno::llm::testing::write_tiny_chat_model(argv[2]);
  } else if (kind == "scripted-chat") {
    avno::llm::testing::TinyModelShape shape;
    shape.scripted_reply = avno::llm::testing::kScriptedReply;
    written = avno::llm::testing::write_tiny_chat_model(argv[2], shape);
  } else if (kind == "looping-chat" || kind == "slow-looping-chat") {
    avno::llm::testing::TinyModelShape shape;
    if (kind == "slow-looping-chat") {
      shape.n_embd = 768;
      shape.n_layer = 8;
      shape.n_head = 8;
      shape.n_head_kv = 4;
      shape.n_ff = 3072;
    }
    shape.scripted_links = {{"<0x0A>", "l"}, {"l", "a"}, {"a", "<0x20>"}, {"<0x20>", "l"}};
    // Far above every other logit, also after the repeat penalty and at the page's temperature.
    shape.scripted_weight = 30.0f;
    written = avno::llm::testing::write_tiny_chat_model(argv[2], shape);
  } else if (kind == "tool-call-chat") {
    written = avno::llm::testing::write_tool_call_chat_model(argv[2], 's');
  } else if (kind == "tool-calls-chat") {
    written = avno::llm::testing::write_tool_call_chat_model(argv[2], 's', true);
  } else if (kind == "embedding") {
    written = avno::llm::testing::write_tiny_embedding_model(argv[2]);
  } else if (kind == "projector") {
    written = avno::llm::testing::write_tiny_projector(argv[2]);
  } else if (kind == "benchmark") {
    written = avno::llm::testing::write_benchmark_chat_model(argv[2]);
  } else {
    std::fprintf(stderr, "unknown model kind: %s\n", argv[1]);
    return 2;
  }
  if (!written) {
    std::fprintf(stderr, "%s\n", written.error().c_str());
    return 1;
  }
  return 0;
}
