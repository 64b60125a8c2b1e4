// llama.cpp's and ggml's log, routed into the libraries' logging facade, and the capture of the
// lines a call logs: the library reports why a load or a context creation failed only in its
// log, never in its return values.
#pragma once

#include <string>
#include <vector>

namespace avno::llm {

// Points llama.cpp's and ggml's log callback at the facade (module "llama.cpp"). Idempotent;
// thread-safe. Pieces of one line are joined before the record is written.
void route_library_log();

// Collects the lines the library logs on the constructing thread while the object lives.
// Nested captures are not supported: the innermost one wins. Use on one thread only.
class LibraryLogCapture {
 public:
  LibraryLogCapture();
  ~LibraryLogCapture();
  LibraryLogCapture(const LibraryLogCapture&) = delete;
  LibraryLogCapture& operator=(const LibraryLogCapture&) = delete;

  // The error lines logged so far, joined with "; "; when there were none, the last warning;
  // when there was none either, "no reason was given".
  // A line still waiting for its end is taken in first.
  std::string reason();

  // Called by the log callback: one complete line at its level (true for error).
  void add(bool is_error, bool is_warning, std::string line);

 private:
  std::vector<std::string> errors_;
  std::string last_warning_;
  LibraryLogCapture* previous_;
};

}  // namespace avno::llm
