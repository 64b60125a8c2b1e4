// The model-file commands that download, size and adopt chat-model files: `llm_download_model`,
// `llm_model_download_size` and `llm_migrate_models`, plus the preset-to-asset step they share
// with `llm_model_status`. Each blocks its calling task (the run time's pools are elastic) and
// may be called from any thread; `model::State` guards its own download slot.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/records/command_error.h"
#include "libs/assets/asset.h"
#include "libs/assets/asset_store.h"
#include "libs/assets/download_error.h"
#include "shell/app.h"

namespace avno::desktop {

// The preset's asset (an unknown id means the default configuration's model), or
// "invalid_target" with the text "invalid preset <id>: <reason>".
std::expected<assets::Asset, CommandError> command_model_asset(std::string_view model_id);

// A download error as a command error: the code of asset_error_code and the error's text.
CommandError download_command_error(const assets::DownloadError& error);

// Installs the preset's asset and the embedding model, reporting "llm-download-progress"
// through `app`. One at a time: "download_active" "A model download is already in progress"
// while another runs; "cancelled" "Download cancelled" after llm_cancel_model_download; any other
// failure with its download code and text. The slot is empty again when this returns.
std::expected<void, CommandError> llm_download_model(const shell::AppHandle& app, model::State& state,
                                                     std::string_view model_id);

// Bytes still to fetch for the same two assets (catalogue sizes less what their partial files
// hold by their own records); nothing when the sum overflows. Sends nothing and takes no lock: it
// may run beside a download.
std::expected<std::optional<std::uint64_t>, CommandError> llm_model_download_size(model::State& state,
                                                                                  std::string_view model_id);

// Adopts legacy model files on the blocking pool and answers the preset id the old addresses
// name, or nothing; "io_thread" "FS task failed" when that work did not run to its end.
std::expected<std::optional<std::string>, CommandError> llm_migrate_models(const model::State& state,
                                                                           std::optional<std::string> model_url,
                                                                           std::optional<std::string> mmproj_url);

}  // namespace avno::desktop
