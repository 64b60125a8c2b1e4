// The compiled-in front end: every file of the static export as one Brotli stream, looked up by
// its path ("/index.html"), and the rules by which the window's scheme serves it.
// Constant after construction; any thread, no lock.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace avno::shell {

struct AssetEntry {
  std::string_view path;                  // "/" + the file's path in the export
  std::span<const std::uint8_t> compressed;  // one complete Brotli stream; static storage
};

class AssetTable {
 public:
  AssetTable() = default;
  // Entries keep pointing into static data; `script_hashes` are "'sha256-<base64>'" texts.
  AssetTable(std::vector<AssetEntry> entries, std::vector<std::string> script_hashes);

  enum class Miss { absent, undecodable };
  // The decompressed bytes of the entry whose path equals `path` exactly; `undecodable` when
  // the entry exists but its stream does not decode (the output is then discarded).
  struct Lookup {
    std::optional<std::vector<std::uint8_t>> bytes;
    Miss miss = Miss::absent;
  };
  Lookup get(std::string_view path) const;
  bool contains(std::string_view path) const { return index_.contains(path); }

  // Every entry in path order, without decompression.
  const std::vector<AssetEntry>& entries() const { return entries_; }
  // The scripts' hashes followed by the page's inline-script hashes (there are none).
  std::vector<std::string> script_hashes(std::string_view page) const;

 private:
  std::vector<AssetEntry> entries_;
  std::map<std::string_view, std::size_t, std::less<>> index_;
  std::vector<std::string> script_hashes_;
};

// What the scheme answers for one request path of the application's own origin.
struct AssetResponse {
  int status = 200;
  std::string content_type;
  std::vector<std::uint8_t> body;
  bool page = false;         // an HTML page: it carries the content-security policy
  std::string served_path;   // the table path that answered, empty on failure
};

// Serving: strip one trailing "/", percent-decode, "" -> "index.html", then try "/p", "/p.html",
// "/p/index.html" and "/index.html". A hit whose stream does not decode answers 500 rather
// than falling back to another file; no hit at all answers 500 with the reason as the body.
AssetResponse serve_asset(const AssetTable& table, std::string_view uri_path);

// The content type of a served file: by the path's extension for text kinds, else
// from the content ("application/octet-stream" when it says nothing).
std::string asset_content_type(std::string_view requested_path, std::span<const std::uint8_t> bytes);

// "%2F" and the like decoded; an invalid escape is kept as written.
std::string percent_decode(std::string_view text);

}  // namespace avno::shell
