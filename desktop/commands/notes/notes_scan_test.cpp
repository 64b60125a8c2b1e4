/*
 * Runs the folder scan against real temporary trees and checks the listed IDs, the skips and the
 * errors at each side of a limit. One helper carries a scan on through reading and chunking and
 * gathers the refusals of all stages in one map, so a test can compare the fate of a whole folder
 * at once. Another drops the thread's permission overrides for a scope, which keeps the results
 * the same when the tests run as root. Large notes are made by resizing empty files, so they need
 * hardly any disk space.
 */
#include "desktop/commands/notes/notes_scan.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <map>

#include "assistant/notes/note_chunk.h"
#include "assistant/notes/notes_ids.h"
#include "assistant/notes/notes_index_validation.h"
#include "desktop/commands/notes/notes_folder_checks.h"
#include "desktop/commands/notes/notes_test_support.h"
#include "libs/core/utf8.h"

namespace avno::desktop::notes {
namespace {

using namespace testing;

// While alive, the calling thread cannot bypass file permissions even as root, so that an
// unreadable note is unreadable here too.
class NoPermissionBypass {
 public:
  // Saves the current capability sets, then clears two bits of the effective set only. The
  // permitted set keeps them, which is what lets the destructor raise them again. If either call
  // fails, active_ stays false and nothing is restored.
  NoPermissionBypass() {
    if (::syscall(SYS_capget, &header_, saved_) != 0) return;
    // Version 3 of the capability interface passes two 32-bit halves; both bits cleared here lie
    // in the first.
    __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
    reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    active_ = ::syscall(SYS_capset, &header_, reduced) == 0;
  }
  ~NoPermissionBypass() {
    if (active_) ::syscall(SYS_capset, &header_, saved_);
  }

 private:
  // Process ID 0 means the calling thread, so other threads keep their capabilities.
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct saved_[2]{};
  bool active_ = false;
};

struct IndexedFolder {
  std::vector<std::string> indexed;           // document IDs that made it to chunks
  std::map<std::string, std::string> skipped;  // path -> reason
  std::size_t chunks = 0;
};

// Scan, read and chunk every note as the indexing run does, keeping each refusal's reason.
IndexedFolder index_what_it_may(const stdfs::path& root) {
  IndexedFolder out;
  std::vector<ScanSkip> skips;
  // The skips of the scan go into the map first; refusals from reading and chunking are added
  // under the same kind of relative path.
  auto notes = scan_notes_folder(root.string(), std::nullopt, &skips);
  EXPECT_TRUE(notes) << notes.error().message;
  for (const auto& s : skips) out.skipped[s.path] = s.reason;
  // EXPECT_TRUE does not stop the function, so a failed scan must leave here before the result is
  // dereferenced.
  if (!notes) return out;
  for (const auto& n : *notes) {
    auto doc = read_note_document(root.string(), n.document_id);
    if (!doc) {
      out.skipped[n.document_id] = doc.error().message;
      continue;
    }
    // The encoding is checked first, so trimming and the control check only see valid UTF-8.
    if (!core::check_utf8(core::text_bytes(doc->content)) || core::trim_unicode_space(doc->content).empty() ||
        assistant::notes::has_unsupported_control(doc->content)) {
      out.skipped[n.document_id] = "not a supported note text";
      continue;
    }
    auto chunked = assistant::notes::chunk_note(n.document_id, doc->content);
    if (!chunked) {
      out.skipped[n.document_id] = chunked.error();
      continue;
    }
    EXPECT_TRUE(assistant::notes::is_valid_label_text(chunked->title)) << n.document_id;
    for (const auto& c : chunked->chunks) {
      EXPECT_TRUE(assistant::notes::is_valid_chunk_text(c.text)) << n.document_id << ": " << c.text;
      if (c.section) {
        EXPECT_TRUE(assistant::notes::is_valid_label_text(*c.section)) << n.document_id;
      }
    }
    out.chunks += chunked->chunks.size();
    out.indexed.push_back(n.document_id);
  }
  return out;
}

TEST(NotesScan, OrderDotNamesLinksAndLimits) {
  const auto root = fresh_dir("scan");
  for (const auto* name : {"B.md", "a.md", "a/b.md", "a/c.MARKDOWN", ".git/x.md", ".hidden.md", "a/.d/y.md", "n.txt"}) {
    put(root / name, "x");
  }
  // Exactly at the size limit, so it must be listed; over.md is one byte larger and must be
  // skipped.
  put(root / "exact.md", std::string(kMaxNoteBytes, 'e'));
  put(root / "over.md", "");
  stdfs::resize_file(root / "over.md", kMaxNoteBytes + 1);
  stdfs::create_symlink(root / "a.md", root / "l.md");
  stdfs::create_directory_symlink(root / "a", root / "linked");
  std::vector<ScanSkip> skipped;
  auto notes = scan_notes_folder(root.string(), std::nullopt, &skipped);
  ASSERT_TRUE(notes);
  std::vector<std::string> ids;
  for (const auto& n : *notes) ids.push_back(n.document_id);
  // Byte order puts 'B' (0x42) before 'a' (0x61), and the upper-case extension still counts as a
  // note. The dot names and n.txt appear neither here nor among the skips.
  EXPECT_EQ(ids, (std::vector<std::string>{"B.md", "a.md", "a/b.md", "a/c.MARKDOWN", "exact.md"}));
  EXPECT_EQ(notes->back().source_size, kMaxNoteBytes);
  // Skips arrive in the order of the walk, which depends on the file system, so they are sorted
  // before comparing.
  std::sort(skipped.begin(), skipped.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
  EXPECT_EQ(skipped, (std::vector<ScanSkip>{{"l.md", "symbolic link"}, {"linked", "symbolic link"},
                                            {"over.md", "larger than 2 MiB"}}));

  // A pre-1970 time is listed without a time.
  const struct timespec old_times[2] = {{-86400, 0}, {-86400, 0}};
  // Sets the time to one day before the epoch. B.md is used because it sorts first and is
  // therefore front() in the next scan.
  ASSERT_EQ(::utimensat(AT_FDCWD, (root / "B.md").c_str(), old_times, 0), 0);
  EXPECT_EQ(scan_notes_folder(root.string())->front().source_modified_at_ms, std::nullopt);

  // A link or a file as root is no directory and yields an empty list, whereas a missing root
  // already fails at the stat.
  EXPECT_TRUE(scan_notes_folder((root / "linked").string())->empty());
  EXPECT_TRUE(scan_notes_folder((root / "a.md").string())->empty());
  EXPECT_EQ(scan_notes_folder((root / "missing").string()).error(),
            (CommandError{"Notes source folder could not be read", "source_unavailable"}));

  // The walk goes on while the counter equals the expected value: 5 against 5 passes, 5 against 4
  // is cancelled at the first folder.
  std::atomic<std::uint64_t> epoch{5};
  EXPECT_TRUE(scan_notes_folder(root.string(), ScanCancellation{&epoch, 5}));
  EXPECT_EQ(scan_notes_folder(root.string(), ScanCancellation{&epoch, 4}).error(),
            (CommandError{"Notes indexing cancelled", "cancelled"}));
}

TEST(NotesScan, CollectionLimits) {
  const auto root = fresh_dir("scan-limits");
  // 64 sparse notes of 2 MiB are exactly 128 MiB; one byte more is too much.
  for (int i = 0; i < 64; ++i) {
    put(root / ("n" + std::to_string(i) + ".md"), "");
    stdfs::resize_file(root / ("n" + std::to_string(i) + ".md"), kMaxNoteBytes);
  }
  EXPECT_EQ(scan_notes_folder(root.string())->size(), 64u);
  put(root / "one.md", "1");
  // With 65 notes the count limit is far away, so only the byte total can cause this error.
  EXPECT_EQ(scan_notes_folder(root.string()).error(),
            (CommandError{"The folder contains too much note content to index", "collection_too_large"}));

  const auto many = fresh_dir("scan-many");
  // Empty notes keep the byte total at zero, so the next error can only come from the count.
  for (int i = 0; i < 20000; ++i) put(many / ("n" + std::to_string(i) + ".md"), "");
  EXPECT_EQ(scan_notes_folder(many.string())->size(), 20000u);
  put(many / "extra.md", "");
  EXPECT_EQ(scan_notes_folder(many.string()).error(),
            (CommandError{"The folder contains too many notes to index", "collection_too_large"}));
  stdfs::remove_all(many);
  stdfs::remove_all(root);
}

TEST(NotesScan, HostileFolderFinishesAndReportsEverySkip) {
  const auto dir = fresh_dir("scan-hostile");
  const auto root = dir / "Notes";
  put(root / "good.md", "# Good\nA paragraph.\n\n## Part\nMore text.");
  put(root / "sub" / "deep.md", "Deep text");
  put(dir / "outside" / "secret.md", "not yours");
  // Opening a FIFO for reading normally waits for a writer, so this test would hang if the scan or
  // the read did so.
  ASSERT_EQ(::mkfifo((root / "fifo.md").c_str(), 0600), 0);
  // The link names itself and can never be resolved.
  stdfs::create_symlink("loop.md", root / "loop.md");
  // Leads from sub back to the root, so a walk that followed links would go round in a circle.
  stdfs::create_directory_symlink("..", root / "sub" / "up");
  stdfs::create_symlink(dir / "outside" / "secret.md", root / "outside.md");
  put(root / "locked.md", "unreadable");
  // The scan needs only the metadata and still lists this note; the refusal comes later, when it
  // is read.
  stdfs::permissions(root / "locked.md", stdfs::perms::none);
  put(root / "big.md", "");
  stdfs::resize_file(root / "big.md", 20 * 1024 * 1024);

  IndexedFolder result;
  {
    // The scope ends before the direct reads and the cleanup, which run with the original
    // capabilities again.
    NoPermissionBypass unprivileged;
    result = index_what_it_may(root);
  }
  EXPECT_EQ(result.indexed, (std::vector<std::string>{"good.md", "sub/deep.md"}));
  EXPECT_EQ(result.chunks, 3u);
  const std::map<std::string, std::string> expected{
      {"big.md", "larger than 2 MiB"},
      {"fifo.md", "not a regular file"},
      {"locked.md", "Source note path is not allowed"},
      {"loop.md", "symbolic link"},
      {"outside.md", "symbolic link"},
      {"sub/up", "symbolic link"},
  };
  EXPECT_EQ(result.skipped, expected);
  // Read directly, the links are refused too: one leads outside, one never ends.
  EXPECT_EQ(read_note_document(root.string(), "outside.md").error().message, "Source note path is not allowed");
  EXPECT_EQ(read_note_document(root.string(), "loop.md").error().message, "Source note could not be read");
  EXPECT_EQ(read_note_document(root.string(), "fifo.md").error().message, "Source note is not supported");
  stdfs::remove_all(dir);
}

TEST(NotesScan, MarkdownThatDebianShips) {
  std::vector<stdfs::path> docs;
  std::error_code ec;
  // The error_code forms do not throw: without this folder the iterator starts at the end, docs
  // stays empty and the test is skipped. Forty files bound the running time.
  for (stdfs::recursive_directory_iterator it("/usr/share/doc", ec), end; it != end && docs.size() < 40;
       it.increment(ec)) {
    if (ec) break;
    // Empty files are left out because they would be refused as having no text.
    if (it->is_regular_file(ec) && it->path().extension() == ".md" && it->file_size(ec) > 0) docs.push_back(it->path());
  }
  if (docs.empty()) GTEST_SKIP() << "no Markdown files under /usr/share/doc";
  const auto root = fresh_dir("scan-debian");
  for (std::size_t i = 0; i < docs.size(); ++i) {
    // The index keeps copies apart when folder and file names repeat, and it also keeps a name
    // from starting with a dot, which the scan would pass over silently.
    const auto target = root / docs[i].parent_path().filename() / (std::to_string(i) + "-" + docs[i].filename().string());
    stdfs::create_directories(target.parent_path());
    stdfs::copy_file(docs[i], target, ec);
  }
  const IndexedFolder result = index_what_it_may(root);
  // Half is enough, since real files may be refused for the two reasons accepted below; another
  // reason, such as an invalid document ID, fails the test.
  EXPECT_GE(result.indexed.size(), docs.size() / 2);
  EXPECT_GE(result.chunks, result.indexed.size());
  for (const auto& [path, reason] : result.skipped) {
    EXPECT_TRUE(reason == "not a supported note text" || reason == "larger than 2 MiB") << path << ": " << reason;
  }
  stdfs::remove_all(root);
}

}  // namespace
}  // namespace avno::desktop::notes
