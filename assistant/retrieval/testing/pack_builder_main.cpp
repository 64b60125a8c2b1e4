// Writes a knowledge-pack revision for tests and benchmarks.
//
//   pack_builder <pack root> <revision> --rows <rows.jsonl> --vectors <vectors.i8>
//   pack_builder <pack root> <revision> --generate <count> [--seed N]
//
// rows.jsonl holds one {"title","text","section"?} object per line; vectors.i8 holds count × 512
// signed bytes. The pack root's last folder name is the stable ID.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "assistant/records/metadata_row_records.h"
#include "assistant/retrieval/testing/pack_builder.h"

namespace {

// Returns the exit status, so main can report an error and leave in one statement. Errors go to
// stderr, which keeps stdout for the folder path.
int fail(const std::string& text) {
  std::fprintf(stderr, "pack_builder: %s\n", text.c_str());
  return 1;
}

// A file that cannot be opened reads as an empty string.
std::string slurp(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

int main(int argc, char** argv) {
  using namespace avno::retrieval::testing;
  if (argc < 5) return fail("usage: pack_builder <pack root> <revision> (--rows F --vectors F | --generate N) [--seed N]");
  const std::filesystem::path root = argv[1];
  PackContents pack;
  pack.stable_id = root.filename().string();
  pack.revision = argv[2];
  // Options are taken as flag and value pairs from left to right. --generate replaces the passages
  // gathered so far, while --rows appends to them.
  for (int i = 3; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--generate") {
      pack.passages = generated_passages(std::strtoull(argv[i + 1], nullptr, 10));
    } else if (flag == "--seed") {
      pack.seed = static_cast<std::uint32_t>(std::strtoul(argv[i + 1], nullptr, 10));
    } else if (flag == "--rows") {
      const std::string text = slurp(argv[i + 1]);
      // A last line without a newline still counts, and a final newline adds no extra row. A blank
      // line in between goes to the parser like any other.
      for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        auto row = avno::records::parse_metadata_row(std::string_view(text).substr(start, end - start));
        // The number shown is the count of passages already accepted, so the first row is row 0.
        if (!row) return fail("row " + std::to_string(pack.passages.size()) + ": " + row.error().text());
        pack.passages.push_back({row->title, row->text, row->section});
        start = end + 1;
      }
    } else if (flag == "--vectors") {
      const std::string bytes = slurp(argv[i + 1]);
      pack.vectors.assign(bytes.begin(), bytes.end());
    } else {
      return fail("unknown option " + flag);
    }
  }
  if (pack.passages.empty()) return fail("no passages");
  // Checked after all options are read, so --rows and --vectors may come in either order. Three
  // passages need 3 * 512 = 1536 bytes; with no vectors, write_pack generates them.
  if (!pack.vectors.empty() && pack.vectors.size() != pack.passages.size() * pack.dim) {
    return fail("vectors must hold " + std::to_string(pack.passages.size() * pack.dim) + " bytes");
  }
  auto built = write_pack(root, pack);
  if (!built) return fail(built.error());
  std::printf("%s\n", built->folder.c_str());
  return 0;
}
