/*
 * Answers a request path with a file from the compiled-in front end. serve_asset turns the path
 * into four candidate table paths, takes the first one the table holds, and labels the bytes by
 * that table path or, failing that, by their content. Each successful lookup decompresses its
 * Brotli stream anew; no result is cached and no lookup changes the table.
 */
#include "shell/asset_table.h"

#include <brotli/decode.h>
#include <gio/gio.h>

#include <array>
#include <memory>

namespace avno::shell {
namespace {

// Decodes through fixed 4096-byte buffers; nothing when the stream is broken or truncated.
std::optional<std::vector<std::uint8_t>> brotli_decode(std::span<const std::uint8_t> in) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), BrotliDecoderDestroyInstance);
  if (!state) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(in.size());
  std::array<std::uint8_t, 4096> chunk;
  size_t pos = 0;
  for (;;) {
    // Feeds at most 4096 bytes a round: a 5000-byte stream goes in as 4096 and then 904 when the
    // decoder uses up each piece.
    const size_t take = std::min<size_t>(4096, in.size() - pos);
    const std::uint8_t* next_in = in.data() + pos;
    size_t avail_in = take;
    BrotliDecoderResult r;
    do {
      std::uint8_t* next_out = chunk.data();
      size_t avail_out = chunk.size();
      r = BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
      // next_out has moved past the bytes just written, so exactly those are appended, even from a
      // partly filled chunk.
      out.insert(out.end(), chunk.data(), next_out);
    } while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
    pos += take - avail_in;
    // Bytes left over after the end of the stream count as damage, since an entry must be exactly
    // one stream.
    if (r == BROTLI_DECODER_RESULT_SUCCESS) return pos == in.size() ? std::optional(std::move(out)) : std::nullopt;
    // Without an error the decoder is asking for more input; if none is left, the stream was cut
    // short. Empty input ends here in the first round.
    if (r == BROTLI_DECODER_RESULT_ERROR || pos >= in.size()) return std::nullopt;
  }
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

struct ExtensionType {
  std::string_view extension;
  std::string_view type;
};
// The whole suffix must match, case included, so "/a.json" does not match ".js" and the order of
// the rows does not matter.
constexpr ExtensionType kTextTypes[] = {
    {".css", "text/css"},          {".csv", "text/csv"},
    {".html", "text/html"},        {".htm", "text/html"},
    {".js", "text/javascript"},    {".mjs", "text/javascript"},
    {".json", "application/json"}, {".jsonld", "application/ld+json"},
    {".svg", "image/svg+xml"},     {".txt", "text/plain"},
};

}  // namespace

AssetTable::AssetTable(std::vector<AssetEntry> entries, std::vector<std::string> script_hashes)
    : entries_(std::move(entries)), script_hashes_(std::move(script_hashes)) {
  // The keys view the entries' path text, which must outlive the table. If a path occurs twice the
  // first entry keeps it, as emplace does not overwrite.
  for (std::size_t i = 0; i < entries_.size(); ++i) index_.emplace(entries_[i].path, i);
}

AssetTable::Lookup AssetTable::get(std::string_view path) const {
  auto it = index_.find(path);
  if (it == index_.end()) return {std::nullopt, Miss::absent};
  auto bytes = brotli_decode(entries_[it->second].compressed);
  if (!bytes) return {std::nullopt, Miss::undecodable};
  // A hit leaves miss at its default, so callers must test bytes before they read miss.
  return {std::move(bytes), Miss::absent};
}

std::vector<std::string> AssetTable::script_hashes(std::string_view) const { return script_hashes_; }

// Decodes in one pass from left to right, so "%2520" becomes "%20" and not a space.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        // Together with the loop's own step this skips the three characters of the escape.
        i += 2;
        continue;
      }
    }
    // For a broken escape just the "%" is copied and the next characters are looked at afresh, so
    // "%%20" gives "% ".
    out.push_back(text[i]);
  }
  return out;
}

std::string asset_content_type(std::string_view requested_path, std::span<const std::uint8_t> bytes) {
  for (const auto& t : kTextTypes) {
    if (requested_path.ends_with(t.extension)) return std::string(t.type);
  }
  // WebAssembly must be labelled for streaming instantiation; the MIME database does not know it.
  static constexpr std::uint8_t kWasm[] = {0x00, 'a', 's', 'm'};
  if (bytes.size() >= 4 && std::equal(kWasm, kWasm + 4, bytes.begin())) return "application/wasm";
  if (bytes.empty()) return "application/octet-stream";
  gboolean uncertain = FALSE;
  gchar* guessed = g_content_type_guess(nullptr, bytes.data(), bytes.size(), &uncertain);
  gchar* mime = guessed != nullptr ? g_content_type_get_mime_type(guessed) : nullptr;
  // An uncertain guess is dropped in favour of the neutral type.
  std::string type = (mime != nullptr && !uncertain) ? mime : "application/octet-stream";
  g_free(mime);
  g_free(guessed);
  return type;
}

AssetResponse serve_asset(const AssetTable& table, std::string_view uri_path) {
  std::string_view raw = uri_path;
  // Stripped before decoding, so an encoded slash at the end stays part of the name.
  if (raw.ends_with('/')) raw.remove_suffix(1);
  std::string path = percent_decode(raw);
  // Drops the leading "/". For "/chat/" this leaves "chat": the candidate "/chat" misses and
  // "/chat.html" answers.
  path = path.empty() ? "index.html" : path.substr(1);
  // The order matters: the last candidate gives an unknown path the index page with status 200, so
  // it must come after the exact matches.
  const std::string candidates[] = {"/" + path, "/" + path + ".html", "/" + path + "/index.html", "/index.html"};
  for (const auto& candidate : candidates) {
    if (!table.contains(candidate)) continue;
    auto found = table.get(candidate);
    AssetResponse response;
    if (!found.bytes) {
      // The build checks every stream, so this means a damaged binary: say so, do not serve
      // another file under this path's type.
      response.status = 500;
      response.content_type = "text/plain";
      const std::string text = "the compiled-in file " + candidate + " could not be decompressed";
      response.body.assign(text.begin(), text.end());
      return response;
    }
    // Typed by the file that answers, so a fallback page is never labelled as a script.
    response.content_type = asset_content_type(candidate, *found.bytes);
    response.page = response.content_type == "text/html";
    response.body = std::move(*found.bytes);
    response.served_path = candidate;
    return response;
  }
  // Reached when the table lacks even "/index.html".
  AssetResponse response;
  response.status = 500;
  response.content_type = "text/plain";
  const std::string text = "asset not found: " + path;
  response.body.assign(text.begin(), text.end());
  return response;
}

}  // namespace avno::shell
