// embedding_row: a text as the program's embedding model sees it, as one int8 pack row, so that
// tests can build packs whose rows match a question.
//   embedding_row <embedding model.gguf> <text> <out file>
// Writes one signed byte per dimension (round(v * 127), clamped).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "assistant/llm/embedding.h"
#include "assistant/llm/model.h"
#include "assistant/llm/worker.h"
#include "libs/build_paths/build_paths.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: embedding_row <embedding model.gguf> <text> <out file>\n");
    return 2;
  }
  auto model =
      avno::llm::load_model({argv[1], 0, true, false}, ::avno::build_paths::resource_dir());
  if (!model) {
    std::fprintf(stderr, "embedding_row: %s\n", model.error().message().c_str());
    return 1;
  }
  auto worker =
      avno::llm::start_embedding_worker(std::move(*model), 1, ::avno::build_paths::resource_dir());
  if (!worker) {
    std::fprintf(stderr, "embedding_row: %s\n", worker.error().message().c_str());
    return 1;
  }
  auto vector = avno::llm::embed_query(**worker, argv[2]);
  if (!vector) {
    std::fprintf(stderr, "embedding_row: %s\n", vector.error().message().c_str());
    return 1;
  }
  std::vector<char> row;
  for (float v : *vector) {
    row.push_back(static_cast<char>(static_cast<std::int8_t>(std::lround(std::clamp(v * 127.0f, -127.0f, 127.0f)))));
  }
  std::ofstream out(argv[3], std::ios::binary);
  out.write(row.data(), static_cast<std::streamsize>(row.size()));
  return out ? 0 : 1;
}
