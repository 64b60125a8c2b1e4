/*
 * Opens a revision folder and turns it into a PackIndex, or returns the first error met. Control
 * runs from the folder's name to the manifest, then to the vector, metadata and offset files, and
 * each step relies on numbers the one before has proved. Files are opened without following links
 * and measured through the open descriptor, so a later swap of the path cannot change what was
 * checked. The vector and metadata descriptors then move into the index with their size and write
 * time, which check_unchanged compares against later.
 */
#include "assistant/retrieval/pack_index.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include <fmt/format.h>

#include "assistant/retrieval/pack_file_io.h"
#include "assistant/retrieval/pack_format.h"
#include "libs/core/utf8.h"

namespace avno::retrieval {
namespace {

KnowledgeError invalid(std::string text) { return KnowledgeError::InvalidPack(std::move(text)); }

FileStamp stamp_of(const struct stat& st) {
  return {static_cast<std::uint64_t>(st.st_size), st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

std::expected<FileStamp, KnowledgeError> stamp_of_fd(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(KnowledgeError::Io(errno));
  return stamp_of(st);
}

// The whole of a small regular file, read through one descriptor so that what was measured is
// what is read.
std::expected<std::string, KnowledgeError> read_small_file(const FileDescriptor& fd, std::uint64_t size) {
  // The buffer is allocated in full before the read, so callers bound the size first:
  // read_manifest by kMaxManifestBytes, read_offsets by the exact length it expects.
  std::string bytes(size, '\0');
  if (auto r = read_exact_at(fd.get(), 0, bytes); !r) return std::unexpected(r.error());
  return bytes;
}

std::expected<std::string, KnowledgeError> folder_identity(const std::filesystem::path& folder) {
  struct stat st {};
  // lstat looks at the link itself, so a symlink to a directory fails the S_ISDIR test.
  if (::lstat(folder.c_str(), &st) != 0) return std::unexpected(KnowledgeError::Io(errno));
  if (!S_ISDIR(st.st_mode)) return std::unexpected(invalid("revision path must be a directory, not a symlink"));
  const std::string name = folder.filename().string();
  // The path-safe check below tests the encoding too; testing it here first gives a badly encoded
  // name its own message.
  if (!core::check_utf8(core::text_bytes(name))) {
    return std::unexpected(invalid("revision directory must have a UTF-8 identity"));
  }
  if (!is_safe_path_component(name)) return std::unexpected(invalid("revision directory identity is not path-safe"));
  return name;
}

// The parsed record travels with the text it came from, so the two cannot stem from different
// states of the file.
struct ManifestFile {
  records::Manifest manifest;
  std::string bytes;
};

std::expected<ManifestFile, KnowledgeError> read_manifest(const std::filesystem::path& path) {
  auto fd = open_regular_file(path);
  if (!fd) return std::unexpected(fd.error());
  auto stamp = stamp_of_fd(fd->get());
  if (!stamp) return std::unexpected(stamp.error());
  if (stamp->size < 1 || stamp->size > kMaxManifestBytes) {
    return std::unexpected(invalid("manifest size is outside the supported range"));
  }
  auto bytes = read_small_file(*fd, stamp->size);
  if (!bytes) return std::unexpected(bytes.error());
  auto manifest = records::parse_manifest(*bytes);
  if (!manifest) return std::unexpected(KnowledgeError::Json(manifest.error()));
  return ManifestFile{std::move(*manifest), std::move(*bytes)};
}

std::expected<std::vector<std::uint64_t>, KnowledgeError> read_offsets(const std::filesystem::path& path,
                                                                       std::uint64_t expected_bytes) {
  auto fd = open_regular_file(path);
  if (!fd) return std::unexpected(fd.error());
  auto stamp = stamp_of_fd(fd->get());
  if (!stamp) return std::unexpected(stamp.error());
  // The expected length follows from the manifest's row count and is a multiple of 8, so the
  // decoding loop below has no partial value at the end.
  if (stamp->size != expected_bytes) {
    return std::unexpected(invalid(fmt::format("metadata offsets have {} bytes; expected {}", stamp->size, expected_bytes)));
  }
  auto bytes = read_small_file(*fd, expected_bytes);
  if (!bytes) return std::unexpected(bytes.error());
  std::vector<std::uint64_t> offsets(expected_bytes / 8);
  for (std::size_t i = 0; i < offsets.size(); ++i) {
    std::uint64_t v = 0;
    // Starts at the highest byte, which makes the result independent of the host's byte order:
    // bytes 00 01 followed by six zeros give 256. Without the unsigned cast a byte such as 0x80
    // could be sign-extended and set all the bits above it.
    for (int b = 7; b >= 0; --b) v = (v << 8) | static_cast<unsigned char>((*bytes)[i * 8 + b]);
    offsets[i] = v;
  }
  return offsets;
}

}  // namespace

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  // Without the self-move test the object would close its own descriptor and keep the stale
  // number. The exchange leaves -1 in the source, so only one owner ever closes the descriptor.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FileDescriptor::~FileDescriptor() {
  if (fd_ >= 0) ::close(fd_);
}

// A poisoned mutex becomes an ordinary pack error instead of an exception. The returned guard
// holds the lock until the caller drops it.
std::expected<PackFile::Guard, KnowledgeError> PackFile::lock() {
  auto guard = file_.lock();
  if (!guard) return std::unexpected(invalid("knowledge file lock poisoned"));
  return std::move(*guard);
}

std::expected<void, KnowledgeError> PackFile::check_unchanged() {
  std::expected<FileStamp, KnowledgeError> now;
  {
    // The inner scope releases the lock before the comparison, which needs none because stamp_ is
    // not written after construction.
    auto guard = lock();
    if (!guard) return std::unexpected(guard.error());
    now = stamp_of_fd((*guard)->get());
  }
  if (!now) return std::unexpected(now.error());
  if (*now != stamp_) return std::unexpected(invalid("knowledge file changed while open"));
  return {};
}

void PackFile::poison_for_test() {
  try {
    // The throw has to happen while the guard is alive, so that its destructor runs during
    // unwinding. Ignoring earlier poison lets the call be repeated.
    auto guard = file_.lock_ignoring_poison();
    throw 0;
  } catch (int) {
  }
}

std::expected<struct stat, KnowledgeError> regular_file_metadata(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::unexpected(KnowledgeError::Io(errno));
  // Only regular files: a link could point anywhere, and a FIFO or device would block reads.
  if (!S_ISREG(st.st_mode)) return std::unexpected(invalid(path.string() + " must be a regular file"));
  return st;
}

std::expected<FileDescriptor, KnowledgeError> open_regular_file(const std::filesystem::path& path) {
  // This check gives a link the "must be a regular file" message; with the open alone, O_NOFOLLOW
  // would report it as an I/O error.
  if (auto st = regular_file_metadata(path); !st) return std::unexpected(st.error());
  // O_NOFOLLOW and the check of the open file close the gap between the check and the open.
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return std::unexpected(KnowledgeError::Io(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(KnowledgeError::Io(errno));
  // O_NONBLOCK keeps the open from waiting for a writer if a FIFO has taken the file's place since
  // the first check, and this test then refuses it.
  if (!S_ISREG(st.st_mode)) return std::unexpected(invalid(path.string() + " must be a regular file"));
  return fd;
}

std::expected<void, KnowledgeError> check_pack_manifest(const records::Manifest& m, std::string_view folder_name,
                                                        const config::KnowledgePackEntry& entry) {
  if (!is_safe_path_component(m.dataset) || m.dataset != folder_name) {
    return std::unexpected(invalid("manifest dataset must equal its path-safe revision directory"));
  }
  // The contract fixes no count, so a zero count has to be caught here. Passing this test also
  // makes dim and the rows per block fit to divide by in load_pack_index.
  if (m.count == 0 || m.dim == 0 || m.meta_rows_per_block == 0) {
    return std::unexpected(invalid("manifest count, dim, and metadata rows per block must be positive"));
  }
  const IndexContract c = index_contract_v1();
  // The character limit and URL template vary by dataset and come from the entry; the other values
  // are the same for every pack.
  const bool matches = m.max_chars == entry.max_chars && m.model == c.model && m.source_dim == c.source_dim &&
                       m.matryoshka == c.matryoshka && m.doc_prompt == c.doc_prompt &&
                       m.query_prompt == c.query_prompt && m.dim == c.dim && m.quant == c.quant &&
                       m.scale == c.scale && m.meta_codec == c.meta_codec &&
                       m.meta_rows_per_block == c.meta_rows_per_block && m.url_template == entry.url_template;
  if (!matches) return std::unexpected(invalid("manifest does not match the selected dataset and v1 index contract"));
  return {};
}

std::expected<void, KnowledgeError> check_metadata_offsets(const std::vector<std::uint64_t>& o,
                                                           std::uint64_t metadata_size) {
  if (o.empty() || o[0] != 0) return std::unexpected(invalid("first metadata offset must be zero"));
  // Block b spans o[b] to o[b + 1], so strict growth means no block is empty. Offsets 0, 10, 20
  // with a 20-byte file give two blocks of 10 bytes.
  for (std::size_t i = 1; i < o.size(); ++i) {
    if (o[i] <= o[i - 1] || o[i] > metadata_size) {
      return std::unexpected(invalid("metadata offsets must be strictly increasing and in bounds"));
    }
  }
  // Bytes after the last offset would belong to no block, so a longer metadata file is refused.
  if (o.back() != metadata_size) return std::unexpected(invalid("final metadata offset must equal metadata size"));
  return {};
}

std::expected<std::unique_ptr<PackIndex>, KnowledgeError> load_pack_index(const std::filesystem::path& folder,
                                                                          const config::KnowledgePackEntry& entry) {
  auto name = folder_identity(folder);
  if (!name) return std::unexpected(name.error());
  auto manifest_file = read_manifest(folder / kManifestFile);
  if (!manifest_file) return std::unexpected(manifest_file.error());
  const records::Manifest* manifest = &manifest_file->manifest;
  // Must pass before count, dim and rows are used below, since they size the other files and two
  // of them are divisors.
  if (auto r = check_pack_manifest(*manifest, *name, entry); !r) return std::unexpected(r.error());
  const std::uint64_t count = manifest->count, dim = manifest->dim, rows = manifest->meta_rows_per_block;
  // Tested by division because the product itself would wrap; count * dim below depends on this.
  if (count > std::numeric_limits<std::uint64_t>::max() / dim) return std::unexpected(invalid("vector byte length overflow"));

  auto vectors_fd = open_regular_file(folder / kVectorsFile);
  if (!vectors_fd) return std::unexpected(vectors_fd.error());
  auto vectors_stamp = stamp_of_fd(vectors_fd->get());
  if (!vectors_stamp) return std::unexpected(vectors_stamp.error());
  if (vectors_stamp->size != count * dim) {
    return std::unexpected(invalid(fmt::format("vector file has {} bytes; expected {}", vectors_stamp->size, count * dim)));
  }
  auto meta_fd = open_regular_file(folder / kMetadataFile);
  if (!meta_fd) return std::unexpected(meta_fd.error());
  auto meta_stamp = stamp_of_fd(meta_fd->get());
  if (!meta_stamp) return std::unexpected(meta_stamp.error());
  if (meta_stamp->size == 0) return std::unexpected(invalid("metadata file must not be empty"));

  // Rounds up without adding to count first, which could overflow. For 300 rows at 128 per block,
  // 2 full blocks and a remainder make 3 blocks, hence 4 offsets or 32 bytes.
  const std::uint64_t blocks = count / rows + (count % rows != 0);
  // Keeps blocks + 1 from wrapping to zero in the next test.
  if (blocks == std::numeric_limits<std::uint64_t>::max()) return std::unexpected(invalid("metadata offset count overflow"));
  if (blocks + 1 > std::numeric_limits<std::uint64_t>::max() / 8) {
    return std::unexpected(invalid("metadata offset byte length overflow"));
  }
  auto offsets = read_offsets(folder / kOffsetsFile, (blocks + 1) * 8);
  if (!offsets) return std::unexpected(offsets.error());
  if (auto r = check_metadata_offsets(*offsets, meta_stamp->size); !r) return std::unexpected(r.error());

  // The stamps the change checks compare with, taken once everything else has passed.
  vectors_stamp = stamp_of_fd(vectors_fd->get());
  if (!vectors_stamp) return std::unexpected(vectors_stamp.error());
  meta_stamp = stamp_of_fd(meta_fd->get());
  if (!meta_stamp) return std::unexpected(meta_stamp.error());

  // The descriptors handed over are the ones measured above. On every earlier return their
  // destructors close them.
  auto index = std::make_unique<PackIndex>(std::move(*vectors_fd), *vectors_stamp, std::move(*meta_fd), *meta_stamp);
  index->revision_id = manifest->dataset;
  index->stable_id = entry.stable_id;
  index->manifest_bytes = std::move(manifest_file->bytes);  // what was parsed feeds the text revision
  index->url_template = manifest->url_template;
  index->offsets = std::move(*offsets);
  index->count = count;
  index->dim = dim;
  index->rows_per_block = rows;
  index->max_chars = entry.max_chars;
  index->scale = static_cast<float>(manifest->scale);
  return index;
}

}  // namespace avno::retrieval
