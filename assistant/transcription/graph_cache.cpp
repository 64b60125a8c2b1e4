/*
 * Loads the recogniser from a folder of prepared graphs while that folder still matches the model,
 * and otherwise rebuilds it or loads the model folder directly. load_through_graph_cache locks the
 * root, stamps the sources and validates "ready"; if that fails, rebuild fills a staging folder,
 * loads from it and lets publish rename it to "ready". Stamps of size and modification time are
 * cheap and are taken again after slow steps to notice a change meanwhile, while SHA-256 digests
 * tie the entry to the contents. Helper failures carry no reason, as they only choose the next way
 * to load.
 */
#include "assistant/transcription/graph_cache.h"

#include <fcntl.h>
#include <onnxruntime_c_api.h>
#include <openssl/evp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <vector>

#include "assistant/records/graph_cache_records.h"
#include "libs/json/uuid.h"
#include "libs/random/random.h"

namespace avno::transcription {
namespace fs = std::filesystem;
using records::Artifact;
using records::GraphCacheManifest;
using records::SourceStamp;

namespace {

constexpr std::uint64_t kMaxFileBytes = 1'610'612'736;  // 1.5 GiB
constexpr std::uint64_t kMaxManifestBytes = 65'536;
constexpr std::uint32_t kSchema = 2;

// An invalid or unusable cache; always ends in a rebuild or a direct load.
struct Invalid {};
template <class T> using Checked = std::expected<T, Invalid>;

std::string hex(const unsigned char* bytes, unsigned length) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  // High half of the byte first: 0xAF gives "af".
  for (unsigned i = 0; i < length; ++i) out.append({digits[bytes[i] >> 4], digits[bytes[i] & 15]});
  return out;
}

std::string sha256_text(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
  return hex(digest, length);
}

// A regular file of its own (links not followed) of 1 byte to 1.5 GiB, hashed in 64 KiB chunks.
Checked<Artifact> file_artifact(const fs::path& path) {
  struct stat st{};
  if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 1 ||
      static_cast<std::uint64_t>(st.st_size) > kMaxFileBytes) {
    return std::unexpected(Invalid{});
  }
  std::ifstream in(path, std::ios::binary);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!in || !ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return std::unexpected(Invalid{});
  std::vector<char> chunk(64 * 1024);
  std::uint64_t total = 0;
  // The last read comes up short and ends the loop, but its bytes are still counted and hashed
  // first. A file of 70,000 bytes is read as 65,536 and then 4,464.
  while (in) {
    in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    const auto got = static_cast<std::size_t>(in.gcount());
    total += got;
    // Checked again while reading, because the file may have grown since lstat gave its size.
    if (total > kMaxFileBytes) return std::unexpected(Invalid{});
    EVP_DigestUpdate(ctx.get(), chunk.data(), got);
  }
  // A total other than the size from lstat means the file changed length during the read, so the
  // digest would belong to neither state.
  if (in.bad() || total != static_cast<std::uint64_t>(st.st_size)) return std::unexpected(Invalid{});
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &length);
  return Artifact{total, hex(digest, length)};
}

// Size and modification time of a regular, non-empty file of its own.
Checked<SourceStamp> file_stamp(const fs::path& path) {
  struct stat st{};
  if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 1 || st.st_mtim.tv_sec < 0) {
    return std::unexpected(Invalid{});
  }
  // Widened before the multiplication so that it cannot overflow; negative seconds were refused
  // above and cannot wrap. 1 s and 5 ns become 1,000,000,005.
  const auto ns = static_cast<unsigned __int128>(st.st_mtim.tv_sec) * 1'000'000'000u + st.st_mtim.tv_nsec;
  return SourceStamp{static_cast<std::uint64_t>(st.st_size), ns};
}

// The stamps follow the order of kRecognizerFiles, so two results can be compared position by
// position. One unreadable file fails the whole set.
Checked<std::vector<SourceStamp>> stamps_of(const fs::path& folder) {
  std::vector<SourceStamp> stamps;
  for (const char* name : kRecognizerFiles) {
    auto stamp = file_stamp(folder / name);
    if (!stamp) return std::unexpected(stamp.error());
    stamps.push_back(*stamp);
  }
  return stamps;
}

// Reads and hashes the full contents of the four files, which makes it far slower than stamps_of.
Checked<std::vector<std::string>> digests_of(const fs::path& folder) {
  std::vector<std::string> digests;
  for (const char* name : kRecognizerFiles) {
    auto artifact = file_artifact(folder / name);
    if (!artifact) return std::unexpected(artifact.error());
    digests.push_back(artifact->sha256);
  }
  return digests;
}

// The four cache files' artifacts; any other entry than those and "manifest.json" is invalid.
Checked<std::vector<Artifact>> artifacts_of(const fs::path& folder) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    const auto name = entry.path().filename().string();
    if (name == "manifest.json") continue;
    if (std::ranges::find_if(kRecognizerFiles, [&](const char* n) { return name == n; }) == std::end(kRecognizerFiles)) {
      return std::unexpected(Invalid{});
    }
  }
  // A folder that cannot be opened gives an empty loop, which would look like a folder without
  // foreign entries if the error were not checked here.
  if (error) return std::unexpected(Invalid{});
  std::vector<Artifact> artifacts;
  std::uint64_t total = 0;
  for (const char* name : kRecognizerFiles) {
    auto artifact = file_artifact(folder / name);
    if (!artifact) return std::unexpected(artifact.error());
    total += artifact->bytes;
    artifacts.push_back(*artifact);
  }
  // The limit for one file also holds for the four together: four files of 0.5 GiB pass one by
  // one, but their 2 GiB are refused.
  if (total > kMaxFileBytes) return std::unexpected(Invalid{});
  return artifacts;
}

// The stamps of the four cache files and the manifest, or none when one cannot be read.
std::optional<std::vector<SourceStamp>> ready_fingerprint(const fs::path& ready) {
  std::vector<SourceStamp> stamps;
  for (const char* name : kRecognizerFiles) {
    auto s = file_stamp(ready / name);
    if (!s) return std::nullopt;
    stamps.push_back(*s);
  }
  auto manifest = file_stamp(ready / "manifest.json");
  if (!manifest) return std::nullopt;
  stamps.push_back(*manifest);
  return stamps;
}

Checked<GraphCacheManifest> read_manifest(const fs::path& path) {
  struct stat st{};
  if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > kMaxManifestBytes) {
    return std::unexpected(Invalid{});
  }
  std::ifstream in(path, std::ios::binary);
  // One byte more than allowed, so that a file that grew after lstat shows up as 65,537 bytes and
  // is refused instead of being cut off and parsed.
  std::string text(kMaxManifestBytes + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (text.size() > kMaxManifestBytes) return std::unexpected(Invalid{});
  auto manifest = records::parse_graph_cache_manifest(text);
  if (!manifest) return std::unexpected(Invalid{});
  return std::move(*manifest);
}

// Checks a to g of the published entry.
bool ready_is_valid(const fs::path& ready, const fs::path& model_dir, const std::string& recipe_digest,
                    const std::vector<SourceStamp>& stamps) {
  struct stat st{};
  if (lstat(ready.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  const auto manifest = read_manifest(ready / "manifest.json");
  // These comparisons need only the small manifest and come before the hashing below, so an entry
  // with another recipe or other stamps is refused without reading the large files.
  if (!manifest || manifest->schema != kSchema || manifest->recipe != recipe_digest || manifest->source_stamps != stamps ||
      manifest->artifacts.size() != 4) {
    return false;
  }
  // Equal stamps do not prove equal contents: a source rewritten with the same size and time is
  // caught only by its digest.
  const auto digests = digests_of(model_dir);
  if (!digests || *digests != manifest->source_sha256) return false;
  const auto artifacts = artifacts_of(ready);
  if (!artifacts || *artifacts != manifest->artifacts) return false;
  // Hashing takes a while, so the sources are stamped once more; a change in the meantime makes
  // the result worthless.
  const auto again = stamps_of(model_dir);
  return again && *again == stamps;
}

// A path that does not exist counts as removed, which the first build and the cleanup after a
// successful rename both rely on.
bool remove_entry(const fs::path& path) {
  std::error_code error;
  fs::remove_all(path, error);
  return !error;
}

bool remove_stale_staging(const fs::path& root) {
  std::error_code error;
  // Collected first and removed after the loop, because deleting entries during the iteration
  // leaves it open which ones it still visits.
  std::vector<fs::path> stale;
  for (const auto& entry : fs::directory_iterator(root, error)) {
    const auto name = entry.path().filename().string();
    // The prefix has 7 characters and the rest must parse as a UUID, the form rebuild gives its
    // folders. Other names under the root are left alone.
    if (name.starts_with(".build-") && json::Uuid::parse(std::string_view(name).substr(7))) stale.push_back(entry.path());
  }
  if (error) return false;
  return std::ranges::all_of(stale, remove_entry);
}

// Writes the manifest into the staging folder, flushes it and the folder, and renames the
// folder to "ready".
bool publish(const fs::path& staging, const fs::path& ready, const fs::path& model_dir, const std::string& recipe_digest,
             const std::vector<SourceStamp>& stamps, const std::vector<std::string>& digests) {
  // The graphs were made from the sources after these stamps were taken. If a source has changed
  // since, the manifest would vouch for graphs of another model, so nothing is published.
  const auto again = stamps_of(model_dir);
  if (!again || *again != stamps) return false;
  // Taken before the manifest exists, and it also refuses a staging folder that lacks one of the
  // four files or holds a foreign one.
  const auto artifacts = artifacts_of(staging);
  if (!artifacts) return false;
  const std::string text = json::to_text(GraphCacheManifest{kSchema, recipe_digest, stamps, digests, *artifacts});
  const fs::path path = staging / "manifest.json";
  // O_EXCL makes this fail if the staging folder already has a manifest, rather than write over
  // it.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  // A short write counts as a failure, so a truncated manifest is not published.
  const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && fsync(fd) == 0;
  close(fd);
  if (!written) return false;
  // Both folders lie under the same root, so the rename happens in one step and "ready" never
  // appears half filled. It relies on rebuild having removed the old entry, as a non-empty folder
  // cannot be replaced this way.
  return rename(staging.c_str(), ready.c_str()) == 0;
}

// The exclusive, non-waiting lock of the root; closed (and released) with the object.
class RootLock {
 public:
  explicit RootLock(const fs::path& root) {
    std::error_code error;
    fs::create_directories(root, error);
    struct stat st{};
    if (error || lstat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
    fd_ = open((root / ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    // LOCK_NB gives up at once when another holder exists. Each failure in this constructor leaves
    // fd_ at -1, which held() reports as not locked.
    if (fd_ >= 0 && flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~RootLock() {
    if (fd_ >= 0) close(fd_);
  }
  RootLock(const RootLock&) = delete;
  RootLock& operator=(const RootLock&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

std::expected<GraphCacheOutcome, TranscriptionError> direct(const fs::path& model_dir, const GraphCacheLoader& loader) {
  if (auto loaded = loader.load(model_dir); !loaded) return std::unexpected(loaded.error());
  return GraphCacheOutcome::direct;
}

// Rebuilding steps 1 to 8; false means a direct load.
bool rebuild(const VoiceGraphCache& cache, const fs::path& model_dir, const std::string& recipe_digest,
             const std::vector<SourceStamp>& stamps, const GraphCacheLoader& loader) {
  const fs::path ready = cache.root / "ready";
  if (!remove_entry(ready) || !remove_stale_staging(cache.root)) return false;
  const fs::path staging = cache.root / (".build-" + random::uuid_v4().to_string());
  std::error_code error;
  if (!fs::create_directory(staging, error) || error) return false;
  // Removes the staging folder on each way out of rebuild. After a successful publish the path is
  // gone and this does nothing.
  struct Cleanup {
    fs::path path;
    ~Cleanup() { remove_entry(path); }
  } cleanup{staging};
  // Index 3 is vocab.txt, the last of kRecognizerFiles; its size is bounded before the copy.
  if (stamps[3].bytes > kMaxFileBytes) return false;
  // Only the vocabulary is copied, since the optimisation writes the other three files.
  fs::copy_file(model_dir / "vocab.txt", staging / "vocab.txt", error);
  if (error) return false;
  const auto digests = digests_of(model_dir);
  if (!digests) return false;
  // The order matters: optimise fills the folder, and load then proves that the prepared graphs
  // open before they are published. From here on the loader holds a model, so the result is true
  // even if publishing fails.
  if (!loader.optimise(staging) || !loader.load(staging)) return false;
  (void)publish(staging, ready, model_dir, recipe_digest, stamps, *digests);  // the loaded model stands either way
  return true;
}

}  // namespace

VoiceGraphCache voice_runtime_dir(const fs::path& base, std::string device) {
  return VoiceGraphCache{base / "avno-voice-onnx-v1", std::move(device)};
}

std::string voice_device_text() { return "desktop-linux-x86_64"; }

// Only the digest of this line is stored, so a change in one part invalidates the entry. With
// threads=4 in the manifest, a process limited to two processors computes another digest and does
// not use those graphs.
std::string graph_cache_recipe(const VoiceGraphCache& cache, std::string_view runtime_build, unsigned processors) {
  const std::string tail = std::string(runtime_build) + ";cpu;parallel=true;intra=auto;threads=" + std::to_string(processors);
  return "schema=" + std::to_string(kSchema) + ";backend=avno-parakeet-v1;ort-api=" + std::to_string(ORT_API_VERSION) +
         ";os=linux;arch=x86_64;device=" + cache.device + ";" + tail;
}

std::expected<GraphCacheOutcome, TranscriptionError> load_through_graph_cache(const fs::path& model_dir,
                                                                               const std::optional<VoiceGraphCache>& cache,
                                                                               bool rebuild_allowed,
                                                                               std::string_view runtime_build,
                                                                               const GraphCacheLoader& loader) {
  // Comes before the cache is considered, so a missing file is an error with or without one. This
  // check follows links while file_stamp does not: a model folder of linked files passes here and
  // then ends in a direct load.
  for (const char* name : kRecognizerFiles) {
    std::error_code error;
    if (!fs::is_regular_file(model_dir / name, error)) {
      return std::unexpected(TranscriptionError{TranscriptionErrorKind::transcription_model_missing, {}});
    }
  }
  if (!cache) return direct(model_dir, loader);
  // Held until the function returns, so validation, loading and rebuilding run under one lock.
  const RootLock lock(cache->root);
  if (!lock.held()) return direct(model_dir, loader);
  const auto stamps = stamps_of(model_dir);
  if (!stamps) return direct(model_dir, loader);
  const std::string digest = sha256_text(graph_cache_recipe(*cache, runtime_build, usable_processors()));
  const fs::path ready = cache->root / "ready";
  // Taken before validation, so that the comparison after the load covers the time of both.
  const auto before = ready_fingerprint(ready);
  if (ready_is_valid(ready, model_dir, digest, *stamps)) {
    if (loader.load(ready)) {
      const auto again = stamps_of(model_dir);
      // The entry counts as validated only if neither the sources nor "ready" changed while it was
      // being checked and loaded.
      if (again && *again == *stamps && ready_fingerprint(ready) == before) return GraphCacheOutcome::validated;
    }
    // Reached when the load failed or something changed under it; the loader must forget that
    // model before the next attempt.
    loader.drop();
  }
  if (!rebuild_allowed) return direct(model_dir, loader);
  if (rebuild(*cache, model_dir, digest, *stamps, loader)) return GraphCacheOutcome::rebuilt;
  // The rebuild may have stopped after a partial load, so the loader is cleared before the model
  // folder is tried.
  loader.drop();
  return direct(model_dir, loader);
}

std::expected<void, TranscriptionError> optimise_recognizer_graphs(std::shared_ptr<const OnnxRuntime> runtime,
                                                                   const fs::path& model_dir, const fs::path& staging) {
  // The fourth file is the vocabulary, not a graph. Each session is made only so that its creation
  // writes the optimised file, and it is released at the end of its turn.
  for (const char* name : {kRecognizerFiles[0], kRecognizerFiles[1], kRecognizerFiles[2]}) {
    auto session = OnnxSession::create(runtime, model_dir / name, SessionRecipe::recognizer, staging / name);
    if (!session) return std::unexpected(session.error());
  }
  return {};
}

std::string onnx_runtime_build_info(const OnnxRuntime& runtime) {
  const char* info = runtime.api().GetBuildInfoString();
  // A runtime that gives no build text is identified in the recipe by its version instead.
  return info != nullptr ? info : runtime.version();
}

}  // namespace avno::transcription
