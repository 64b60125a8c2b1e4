/*
 * Loads a projector through mtmd, decodes image files into bitmaps and combines them with a prompt
 * into input chunks. The context from multimodal_context is needed first, because load_image and
 * tokenize_multimodal both take it; the bitmaps then go into tokenize_multimodal, and
 * multimodal_text_tokens flattens the resulting chunks. Failures come back as GenerationError
 * values, and where the library gives the reason it is read from a LibraryLogCapture created
 * before the call. The state shared between calls here is the ProjectorCache, used under its own
 * lock.
 */
#include "assistant/llm/projector.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include <fmt/format.h>
#include <mtmd-helper.h>

#include "assistant/llm/library_log.h"

namespace avno::llm {
namespace {

// An open descriptor of a regular file, or nothing. O_NONBLOCK keeps a pipe from stalling the
// open itself; the type is then checked on the descriptor, so a path swapped after a check
// cannot slip something else in.
class RegularFile {
 public:
  static std::optional<RegularFile> open(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    // The object takes the descriptor before fstat runs, so the early return below closes it
    // through the destructor.
    RegularFile file(fd);
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    file.size_ = static_cast<std::size_t>(st.st_size);
    return file;
  }
  // Leaves -1 in the source, so only one of the two objects closes the descriptor. Returning the
  // local file into the optional relies on this.
  RegularFile(RegularFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)), size_(other.size_) {}
  RegularFile& operator=(RegularFile&&) = delete;
  ~RegularFile() {
    if (fd_ >= 0) ::close(fd_);
  }

  // The whole file; false when a read fails.
  bool read_all(std::vector<unsigned char>& out) const {
    // The size is the one fstat gave at open, and an empty file succeeds with an empty buffer.
    out.resize(size_);
    std::size_t done = 0;
    while (done < out.size()) {
      const ssize_t n = ::read(fd_, out.data() + done, out.size() - done);
      // A signal can interrupt a read before it delivers anything; that is no failure, so the same
      // range is asked for again.
      if (n < 0 && errno == EINTR) continue;
      // Zero means the file ended before size_ bytes, for example after being shortened since
      // open. Breaking out avoids an endless loop, and the count check at the end reports false.
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    out.resize(done);
    return done == size_;
  }

 private:
  explicit RegularFile(int fd) : fd_(fd) {}
  int fd_;
  std::size_t size_ = 0;
};

// stat follows symbolic links, so a link to a regular file passes, while a folder or a missing
// path does not.
bool is_regular_file(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool same_key(const ProjectorCacheEntry& entry, const mtmd_context_params& params,
              const std::string& path, const std::string& marker) {
  return entry.use_gpu == params.use_gpu && entry.print_timings == params.print_timings &&
         entry.n_threads == params.n_threads && entry.path == path && entry.marker == marker;
}

}  // namespace

std::string default_media_marker() { return mtmd_default_marker(); }

std::expected<ProjectorContext, GenerationError> multimodal_context(ProjectorCache& cache,
                                                                    const llama_model* model,
                                                                    const std::string& path,
                                                                    const std::string& marker) {
  if (!is_regular_file(path)) return std::unexpected(GenerationError::NotFound("mmproj file", path));
  // The marker goes to the library as a C string, which would end at the first nul. The reported
  // position counts from zero: a nul after two characters gives 2.
  if (const auto nul = marker.find('\0'); nul != std::string::npos) {
    return std::unexpected(GenerationError::InvalidInput(fmt::format(
        "Invalid media marker: nul byte found in provided data at position: {}", nul)));
  }
  mtmd_context_params params = mtmd_context_params_default();
  params.use_gpu = false;
  params.print_timings = false;
  // Borrows the caller's string, which must stay alive and unchanged until the load below has
  // returned.
  params.media_marker = marker.c_str();

  // Held through the load as well as the lookup, so a second caller with the same key waits and
  // then finds the entry instead of loading the file again.
  std::lock_guard lock(cache.lock);
  // Hands out another reference, so replacing the entry later does not free a context that a
  // caller still holds.
  if (cache.entry && same_key(*cache.entry, params, path, marker)) return cache.entry->context;
  route_library_log();
  LibraryLogCapture capture;
  ProjectorContext context(mtmd_init_from_file(path.c_str(), model, params), mtmd_free);
  if (!context) {
    return std::unexpected(GenerationError::Llm("Failed to initialize mmproj", capture.reason()));
  }
  // Checked before the entry is stored: a projector without vision is released on return, and the
  // previously cached one stays in place.
  if (!mtmd_support_vision(context.get())) {
    return std::unexpected(GenerationError::Unsupported("Model does not support vision input"));
  }
  cache.entry = ProjectorCacheEntry{path,  marker, params.n_threads, params.use_gpu,
                                    params.print_timings, context};
  return context;
}

std::expected<Bitmap, GenerationError> load_image(const mtmd_context* projector,
                                                  const std::string& path) {
  auto file = RegularFile::open(path);
  if (!file) return std::unexpected(GenerationError::NotFound("Image file", path));
  std::vector<unsigned char> bytes;
  route_library_log();
  LibraryLogCapture capture;
  if (!file->read_all(bytes)) {
    return std::unexpected(GenerationError::Llm("Failed to load image", "the file could not be read"));
  }
  auto wrapped = mtmd_helper_bitmap_init_from_buf(projector, bytes.data(), bytes.size(), false,
                                                  mtmd_helper_init_opt_default());
  // Takes ownership at once, so the audio refusal below also frees what was decoded.
  Bitmap bitmap(wrapped.bitmap);
  if (!bitmap) return std::unexpected(GenerationError::Llm("Failed to load image", capture.reason()));
  // The helper accepts audio data as well as images, so the kind is known only after decoding.
  if (mtmd_bitmap_is_audio(bitmap.get())) {
    return std::unexpected(GenerationError::Unsupported("Audio inputs are not supported"));
  }
  return bitmap;
}

std::expected<InputChunks, GenerationError> tokenize_multimodal(mtmd_context* projector,
                                                                const std::string& prompt,
                                                                bool add_special,
                                                                const std::vector<Bitmap>& images) {
  // Borrowed pointers in the order of images. mtmd pairs them with the media markers in the prompt
  // in that order, so reordering them would swap pictures.
  std::vector<const mtmd_bitmap*> bitmaps;
  for (const auto& image : images) bitmaps.push_back(image.get());
  InputChunks chunks(mtmd_input_chunks_init());
  const mtmd_input_text text{prompt.c_str(), prompt.size(), add_special, true};
  route_library_log();
  LibraryLogCapture capture;
  const int32_t rc =
      mtmd_tokenize(projector, chunks.get(), &text, bitmaps.data(), bitmaps.size());
  // A nonzero code covers, among others, a prompt whose number of markers differs from the number
  // of bitmaps.
  if (rc != 0) {
    return std::unexpected(
        GenerationError::Llm("Failed to tokenize multimodal input", capture.reason()));
  }
  if (mtmd_input_chunks_size(chunks.get()) == 0) {
    return std::unexpected(GenerationError::InvalidInput("Prompt produced no tokens"));
  }
  return chunks;
}

std::vector<llama_token> multimodal_text_tokens(const mtmd_input_chunks* chunks) {
  std::vector<llama_token> tokens;
  for (std::size_t i = 0; i < mtmd_input_chunks_size(chunks); ++i) {
    const mtmd_input_chunk* chunk = mtmd_input_chunks_get(chunks, i);
    if (mtmd_input_chunk_get_type(chunk) != MTMD_INPUT_CHUNK_TYPE_TEXT) continue;
    std::size_t n = 0;
    // The returned array belongs to the chunk and n receives its length, so the tokens are copied
    // out and outlive the chunks.
    const llama_token* text = mtmd_input_chunk_get_tokens_text(chunk, &n);
    tokens.insert(tokens.end(), text, text + n);
  }
  return tokens;
}

}  // namespace avno::llm
