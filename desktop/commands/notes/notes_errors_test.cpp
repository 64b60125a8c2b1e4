/*
 * Runs index errors of each mapped kind through the conversion and compares the complete command
 * error, then does the same for the helpers that ignore their cause. It shows that details stay
 * out of the messages, apart from the size limit text.
 */
#include "desktop/commands/notes/notes_errors.h"

#include <gtest/gtest.h>

namespace avno::desktop::notes {
namespace {

using assistant::notes::NotesIndexError;

TEST(NotesErrors, IndexErrorsBecomeFixedMessages) {
  // Each pair is the index error and the command error expected from it; the latter is written
  // with the message first and the code second.
  const std::pair<NotesIndexError, CommandError> cases[] = {
      {NotesIndexError::invalid_input("any detail"), {"Notes input is invalid", "invalid_input"}},
      {NotesIndexError::invalid_index("shard path must be a directory"), {"The Notes index is invalid", "invalid_index"}},
      {NotesIndexError::incompatible_index(), {"The Notes index needs to be rebuilt", "incompatible_index"}},
      {NotesIndexError::not_ready(), {"The Notes collection is not ready", "not_ready"}},
      {NotesIndexError::too_large("The folder contains too many notes to index"),
       {"The folder contains too many notes to index", "collection_too_large"}},
      {NotesIndexError::from_errno(ENOENT), {"The Notes index could not be accessed", "io"}},
      {NotesIndexError::json(json::Error::data("missing field `x`")), {"The Notes index could not be read", "json"}},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(notes_error_code(in), out) << in.text();
    // Checks the expected text, which the line above has already compared with the produced one.
    EXPECT_EQ(out.message.find("No such file"), std::string::npos);
  }
  // The index error itself does contain the system's reason, so its absence from the command error
  // is the work of the conversion.
  EXPECT_EQ(NotesIndexError::from_errno(ENOENT).text(), "Notes index I/O failed: No such file or directory");
  EXPECT_EQ(storage_io_error(std::make_error_code(std::errc::io_error)), (CommandError{"Notes storage operation failed", "io"}));
  EXPECT_EQ(invalid_registry_error(json::Error::data("x")), (CommandError{"The Notes registry is invalid", "invalid_registry"}));
  EXPECT_EQ(notes_content_too_large_error(),
            (CommandError{"The folder contains too much note content to index", "collection_too_large"}));
}

}  // namespace
}  // namespace avno::desktop::notes
