// Build-time generator of the compiled-in front end: reads every file of a static export,
// Brotli-compresses it (22-bit window), checks that the stream decodes to the same bytes, and
// writes
//   <out>.bin  the compressed streams, one after the other;
//   <out>.cpp  the table (path, offset, length) over that blob, pulled in with `.incbin`, and
//              the script hashes ('sha256-<base64>' of each script, CRLF read as LF).
// Usage: avno_gen_asset_table <export folder> <out stem>
// Any failure ends the build with a message naming the file.
#include <brotli/decode.h>
#include <brotli/encode.h>
#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "gen_asset_table: %s\n", what.c_str());
  std::exit(1);
}

std::vector<std::uint8_t> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("cannot read " + path.string());
  return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<std::uint8_t> compress(const std::vector<std::uint8_t>& bytes, const std::string& name) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(bytes.size()) + 64);
  size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, 22, BROTLI_MODE_GENERIC, bytes.size(), bytes.data(), &size,
                             out.data())) {
    fail("compression failed for " + name);
  }
  out.resize(size);
  // A stream that does not give back the file would be served broken: stop the build instead.
  std::vector<std::uint8_t> back(bytes.size() + 1);
  size_t back_size = back.size();
  if (BrotliDecoderDecompress(out.size(), out.data(), &back_size, back.data()) != BROTLI_DECODER_RESULT_SUCCESS ||
      back_size != bytes.size() || !std::equal(bytes.begin(), bytes.end(), back.begin())) {
    fail("the compressed stream of " + name + " does not decode to the file");
  }
  return out;
}

bool is_script(const std::string& path) {
  return path.ends_with(".js") || path.ends_with(".mjs");
}

std::string script_hash(const std::vector<std::uint8_t>& bytes) {
  std::vector<std::uint8_t> text;
  text.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
    text.push_back(bytes[i]);
  }
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, text.data(), text.size());
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return std::string("'sha256-") + b64 + "'";
}

// A C++ string literal for `s` (paths are UTF-8; everything outside printable ASCII is escaped).
std::string literal(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7f && c != '?') {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    }
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) fail("usage: avno_gen_asset_table <export folder> <out stem>");
  if (sodium_init() < 0) fail("libsodium did not start");
  const fs::path root = argv[1];
  const std::string stem = argv[2];
  if (!fs::is_directory(root)) fail("the export folder " + root.string() + " does not exist");

  std::vector<std::string> paths;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_regular_file()) paths.push_back("/" + fs::relative(e.path(), root).generic_string());
  }
  std::sort(paths.begin(), paths.end());
  if (std::find(paths.begin(), paths.end(), "/index.html") == paths.end()) {
    fail("the export folder " + root.string() + " has no index.html");
  }

  std::ofstream blob(stem + ".bin", std::ios::binary | std::ios::trunc);
  std::string table;
  std::vector<std::string> hashes;
  size_t offset = 0;
  for (const auto& p : paths) {
    const auto bytes = read_file(root / p.substr(1));
    const auto packed = compress(bytes, p);
    blob.write(reinterpret_cast<const char*>(packed.data()), static_cast<std::streamsize>(packed.size()));
    table += "    {" + literal(p) + ", " + std::to_string(offset) + ", " + std::to_string(packed.size()) + "},\n";
    offset += packed.size();
    if (is_script(p)) hashes.push_back(script_hash(bytes));
  }
  blob.close();
  if (!blob) fail("cannot write " + stem + ".bin");
  std::sort(hashes.begin(), hashes.end());
  const std::string blob_path = fs::absolute(stem + ".bin").string();
  if (blob_path.find_first_of("\"\\\n") != std::string::npos) fail("the build folder's path holds a quote or backslash");
  const std::string blob_digest = script_hash(read_file(blob_path));

  std::ofstream cpp(stem + ".cpp", std::ios::trunc);
  cpp << "// Generated by avno_gen_asset_table from " << root.generic_string() << "; do not edit.\n"
      << "#include \"shell/asset_table.h\"\n\n"
      // The digest makes the compiler cache see a changed blob, which `.incbin` hides from it.
      << "[[maybe_unused]] static const char kBlobDigest[] = \"" << blob_digest << "\";\n"
      << "asm(\".section .rodata\\n.balign 16\\navno_asset_blob_begin:\\n.incbin \\\"" << blob_path
      << "\\\"\\navno_asset_blob_end:\\n.previous\\n\");\n"
      << "extern \"C\" const unsigned char avno_asset_blob_begin[];\n\n"
      << "namespace avno::desktop {\nnamespace {\n\n"
      << "struct Row { const char* path; unsigned long offset; unsigned long size; };\n"
      << "constexpr Row kRows[] = {\n" << table << "};\n"
      << "constexpr const char* kScriptHashes[] = {\n";
  for (const auto& h : hashes) cpp << "    " << literal(h) << ",\n";
  if (hashes.empty()) cpp << "    nullptr,\n";
  cpp << "};\n\n}  // namespace\n\n"
      << "shell::AssetTable embedded_asset_table() {\n"
      << "  std::vector<shell::AssetEntry> entries;\n"
      << "  for (const auto& r : kRows) {\n"
      << "    entries.push_back({r.path, {avno_asset_blob_begin + r.offset, r.size}});\n"
      << "  }\n"
      << "  std::vector<std::string> hashes;\n"
      << "  for (const char* h : kScriptHashes) if (h != nullptr) hashes.emplace_back(h);\n"
      << "  return shell::AssetTable(std::move(entries), std::move(hashes));\n"
      << "}\n\n}  // namespace avno::desktop\n";
  cpp.close();
  if (!cpp) fail("cannot write " + stem + ".cpp");
  std::printf("gen_asset_table: %zu files, %zu compressed bytes\n", paths.size(), offset);
  return 0;
}
