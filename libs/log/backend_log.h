// The program's one backend log, "backend.log": every area writes records here.
//
// A record is one line "[<ms since epoch>][<target>] <message>\n". Target and message are written
// with their control characters escaped ("\n" as the two characters \ and n, other controls as
// "\xNN" or "\u00NN") and bytes that are not UTF-8 as "\xNN", so a value can never break the
// line or forge another record. Writers are serialised by one
// process-wide lock; the file is opened, appended and closed for every record so that nothing is
// lost when the process ends abruptly. Write errors are ignored: logging never fails its caller.
// Thread-safe; callable from any thread, also before the log's final place is known.
#pragma once

#include <filesystem>
#include <string_view>

namespace avno::log {

// Appends one record under `target`. Before `set_log_path` the record goes to the fallback file.
void write_backend_log(std::string_view target, std::string_view message);

// The fallback file: $XDG_STATE_HOME/io.orvi.avno/backend.log (default
// $HOME/.local/state/io.orvi.avno/backend.log) when HOME is set, else backend.log in the
// temporary-files folder. Reads the environment on every call.
std::filesystem::path default_log_path();

// Removes the early log that earlier versions wrote to $HOME/Library/Application Support/
// io.orvi.avno/backend.log, and each of those three folders that this leaves empty. Nothing is
// followed through a link, and a file of another owner stays. True when the log was removed.
bool remove_earlier_early_log();

// Sets the log's final place. Only the first call has an effect; later calls are ignored.
void set_log_path(const std::filesystem::path& path);

// The final place when it was set, else empty.
std::filesystem::path log_path();

// Levels of the libraries' logging facade.
enum class Level { error, warn, info, debug, trace };

// The fixed target under which the libraries' records (llama.cpp, ggml, ONNX Runtime) appear.
inline constexpr std::string_view kLibraryTarget = "Lib";

// The logging facade of the libraries: until `install_library_logger` runs, records are dropped;
// afterwards error, warn and info records are written as "[WARN][<module>] <text>" under
// kLibraryTarget, and debug and trace records are dropped.
void log_library_record(Level level, std::string_view module, std::string_view text);

// Installs the backend logger into the facade. A second install is a programming fault (panic).
void install_library_logger();

// True while the backend logger is installed and `level` passes (error, warn, info).
bool library_log_enabled(Level level);

}  // namespace avno::log
