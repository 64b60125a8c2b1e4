// Builds small gzip-compressed tar archives for the unpacking tests.
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <string>
#include <vector>

namespace avno::assets::testing {

// Entries are written in the order given, and make_tar_gz checks neither paths nor link targets,
// so a test can describe odd archives.
struct TarEntry {
  enum class Type { file, folder, symlink, hardlink, fifo };
  std::string path;
  Type type = Type::file;
  std::string data;  // file content, or the link's target
};

// The archive's bytes (pax format), gzip-compressed unless `gzip` is false.
inline std::string make_tar_gz(const std::vector<TarEntry>& entries, bool gzip = true) {
  std::string out;
  struct archive* a = archive_write_new();
  if (gzip) archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  // A value of 1 keeps the last block from being padded to full block size.
  archive_write_set_bytes_in_last_block(a, 1);
  archive_write_open(
      a, &out, nullptr,
      [](struct archive*, void* sink, const void* buf, size_t n) -> la_ssize_t {
        // The sink is `out`, passed as client data. The callback must return the number of bytes
        // taken, or libarchive sees a short write.
        static_cast<std::string*>(sink)->append(static_cast<const char*>(buf), n);
        return static_cast<la_ssize_t>(n);
      },
      nullptr);
  for (const TarEntry& e : entries) {
    struct archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.path.c_str());
    archive_entry_set_perm(entry, 0644);
    switch (e.type) {
      case TarEntry::Type::file:
        archive_entry_set_filetype(entry, AE_IFREG);
        // The size is stored in the header, so it must be set before archive_write_header.
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.data.size()));
        break;
      case TarEntry::Type::folder: archive_entry_set_filetype(entry, AE_IFDIR); break;
      case TarEntry::Type::symlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, e.data.c_str());
        break;
      case TarEntry::Type::hardlink:
        // A hard link is a regular entry with a link target, and it carries no content of its own.
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_hardlink(entry, e.data.c_str());
        break;
      case TarEntry::Type::fifo: archive_entry_set_filetype(entry, AE_IFIFO); break;
    }
    archive_write_header(a, entry);
    // For links `data` holds the target, so only files write it as content.
    if (e.type == TarEntry::Type::file && !e.data.empty()) archive_write_data(a, e.data.data(), e.data.size());
    archive_entry_free(entry);
  }
  // Closing flushes the end of the archive and the gzip stream into `out`, so the string is
  // complete only after this.
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

inline std::string make_tar(const std::vector<TarEntry>& entries) { return make_tar_gz(entries, false); }

}  // namespace avno::assets::testing
