/*
 * Builds real folders, links and files in a fresh directory and checks which ones the folder
 * checks accept and which error the others give. Expected errors are mostly compared by message,
 * because several refusals share a code. The overlap, name and ID cases work on made-up paths that
 * need not exist.
 */
#include "desktop/commands/notes/notes_folder_checks.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "desktop/commands/notes/notes_test_support.h"

namespace avno::desktop::notes {
namespace {

using namespace testing;

// Returns the message, not the code, and an empty string for success, so accepted and refused
// cases fit in one table.
std::string code_of(const NotesCommandResult<void>& r) { return r ? "" : r.error().message; }
template <class T>
std::string message_of(const NotesCommandResult<T>& r) { return r ? "" : r.error().message; }

// Each test starts with a Notes folder holding an empty "sub"; the other files are added by the
// test that needs them.
class NotesFolderChecks : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fresh_dir("folders");
    root_ = dir_ / "Notes";
    stdfs::create_directories(root_ / "sub");
  }
  stdfs::path dir_, root_;
};

TEST_F(NotesFolderChecks, PickedFolders) {
  put(dir_ / "file.md", "x");
  // The link leads to a real folder but is still refused, since only the link itself is examined.
  stdfs::create_directory_symlink(root_, dir_ / "link");
  const std::pair<std::string, std::string> cases[] = {
      {"", "Choose a Notes folder"},
      {(dir_ / "missing").string(), "The selected folder is unavailable"},
      {(dir_ / "file.md").string(), "Choose a folder, not a file"},
      {(dir_ / "link").string(), "Choose a folder, not a file"},
      {root_.string() + "/sub/..", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(message_of(check_collection_folder(in)), out) << in;
  // The doubled slash and the ".." disappear, leaving the plain root.
  EXPECT_EQ(check_collection_folder(root_.string() + "//sub/../").value(), root_.string());

  EXPECT_TRUE(source_folder_unchanged(root_.string()));
  EXPECT_FALSE(source_folder_unchanged((dir_ / "link").string()));
  // It names the right folder, but the text differs from the canonical path, so it does not count
  // as unchanged.
  EXPECT_FALSE(source_folder_unchanged(root_.string() + "/sub/.."));
  stdfs::remove_all(root_);
  // A file now stands where the folder was, so the path exists but is refused as a collection.
  put(root_, "now a file");
  EXPECT_FALSE(source_folder_unchanged(root_.string()));
}

TEST_F(NotesFolderChecks, StorageAndOverlap) {
  const auto index = dir_ / "data" / "notes" / "indexes";
  stdfs::create_directories(index / "x");
  EXPECT_EQ(code_of(check_outside_notes_storage(root_.string(), index)), "");
  // Covers the index folder itself, a folder inside it, its grandparent and the directory above
  // that.
  for (const auto& inside : {index, index / "x", dir_ / "data", dir_}) {
    EXPECT_EQ(code_of(check_outside_notes_storage(inside.string(), index)),
              "Choose a folder outside Avno's private Notes storage")
        << inside;
  }
  EXPECT_EQ(check_outside_notes_storage(root_.string(), dir_ / "gone").error(),
            (CommandError{"Notes storage path is unavailable", "notes_storage"}));

  // "/n/Notes2" is accepted because whole components are compared, not prefixes, and "/n/notes"
  // because letter case matters.
  const std::vector<RegisteredCollection> registered{{"a", "/n/Notes"}, {"b", "/n/Other"}};
  const std::pair<std::string, std::string> cases[] = {
      {"/n/Notes", "That folder is already in Your Notes"},
      {"/n/Notes/Work", "Notes collection folders must not contain one another"},
      {"/n", "Notes collection folders must not contain one another"},
      {"/n/Notes2", ""},
      {"/n/notes", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(code_of(check_collection_overlap(registered, in)), out) << in;
  EXPECT_TRUE(check_collection_overlap({}, "/n/Notes"));
}

TEST_F(NotesFolderChecks, NoteNamesAndDocumentIds) {
  const std::pair<std::string, bool> names[] = {
      {"note.md", true},   {"note.MD", true},     {"note.Markdown", true}, {".md", false},
      {"note.md.txt", false}, {"note", false},    {"a.b/note.md", true},   {"notes.md.bak", false},
  };
  // In "a.b/note.md" the dot in the folder name plays no part, since only the last component is
  // looked at.
  for (const auto& [name, note] : names) EXPECT_EQ(is_note_file(name), note) << name;

  EXPECT_EQ(note_document_id("/n/Notes", "/n/Notes/a/b.md"), "a/b.md");
  // The trailing slash on the root must not swallow the first component of the ID.
  EXPECT_EQ(note_document_id("/n/Notes/", "/n/Notes/b.md"), "b.md");
  EXPECT_EQ(note_document_id("/n/Notes", "/n/Notes2/b.md"), std::nullopt);
  // The root itself leaves no components, and an empty ID is not valid.
  EXPECT_EQ(note_document_id("/n/Notes", "/n/Notes"), std::nullopt);
  EXPECT_EQ(note_document_id("/n/Notes", "/n/Notes/a/../b.md"), std::nullopt);
}

TEST_F(NotesFolderChecks, ReadingNotes) {
  put(root_ / "a.md", "# A\ntext");
  // Exactly at the limit and one byte over it, to pin down that the limit is inclusive.
  put(root_ / "sub" / "exact.md", std::string(kMaxNoteBytes, 'x'));
  put(root_ / "sub" / "over.md", std::string(kMaxNoteBytes + 1, 'x'));
  put(dir_ / "outside.md", "secret");
  stdfs::create_directories(dir_ / "notes");  // a sibling that differs only in letter case
  put(dir_ / "notes" / "other.md", "other");
  stdfs::create_symlink(root_ / "a.md", root_ / "inside-link.md");
  stdfs::create_symlink(dir_ / "outside.md", root_ / "outside-link.md");
  // The target lies in "notes" beside "Notes", so a comparison that ignored case would wrongly let
  // it through. This needs a file system that tells the two names apart.
  stdfs::create_symlink(dir_ / "notes" / "other.md", root_ / "case-link.md");
  // Nothing ever writes to this FIFO, so an ordinary blocking open would hang the test.
  ASSERT_EQ(::mkfifo((root_ / "pipe.md").c_str(), 0600), 0);

  const std::string root = root_.string();
  auto a = read_note_document(root, "a.md");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->content, "# A\ntext");
  // Three bytes for "# A", one for the line break and four for "text".
  EXPECT_EQ(a->source_size, 8u);
  EXPECT_EQ(a->path, root_ / "a.md");
  EXPECT_TRUE(a->source_modified_at_ms.has_value());
  // A link is followed as long as its target stays inside the root.
  EXPECT_EQ(read_note_document(root, "inside-link.md")->content, "# A\ntext");
  EXPECT_EQ(read_note_document(root, "sub/exact.md")->source_size, kMaxNoteBytes);

  // The oversized file, the FIFO and the directory share one error because all three are turned
  // away before any byte is read. The missing file is reported as changed, and the last two fail
  // on the ID alone.
  const std::pair<std::string, CommandError> refusals[] = {
      {"outside-link.md", {"Source note path is not allowed", "invalid_document"}},
      {"case-link.md", {"Source note path is not allowed", "invalid_document"}},
      {"sub/over.md", {"Source note is not supported", "invalid_document"}},
      {"pipe.md", {"Source note is not supported", "invalid_document"}},
      {"sub", {"Source note is not supported", "invalid_document"}},
      {"gone.md", {"Source note changed while it was being indexed", "source_changed"}},
      {"a\\b.md", {"Invalid note document ID", "invalid_document"}},
      {"../outside.md", {"Invalid note document ID", "invalid_document"}},
  };
  for (const auto& [id, error] : refusals) EXPECT_EQ(read_note_document(root, id).error(), error) << id;
  // A relative root is refused before anything is opened.
  EXPECT_EQ(read_note_document("Notes", "a.md").error().message, "Source note path is not allowed");
}

}  // namespace
}  // namespace avno::desktop::notes
