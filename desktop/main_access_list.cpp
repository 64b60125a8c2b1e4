// The access list of the window "main". It grants only the plugin operations the pages use, and
// the file-system scope covers only the folders the pages write (the chat attachments, the legacy
// key file until the migration removed it, and in the private temporary folder the images
// copied for the model and the text files of opened documents) plus what the user picks or drops;
// the notes folder and the data folder itself stay out of reach. The opener opens only those
// text files.
#include "desktop/generated_context.h"

namespace avno::desktop {

std::shared_ptr<const shell::AccessList> main_window_access_list() {
  static const std::vector<std::string> kKeys = {
      "plugin:event|listen",      "plugin:event|unlisten",      "plugin:window|set_focus",
      "plugin:path|resolve_directory", "plugin:path|join",      "plugin:fs|mkdir",
      "plugin:fs|write_file",     "plugin:fs|read_file",        "plugin:fs|exists",
      "plugin:fs|remove",         "plugin:resources|close",     "plugin:dialog|open",
      "plugin:dialog|save",       "plugin:opener|open_url",     "plugin:opener|open_path",
      "plugin:process|restart",   "plugin:updater|check",       "plugin:updater|download_and_install",
  };
  std::map<std::string, std::vector<shell::Grant>> allowed;
  for (const auto& key : kKeys) {
    shell::Grant grant{{std::string(kMainWindow)}, std::nullopt};
    if (key == "plugin:opener|open_path") grant.scope_id = 1;
    allowed[key].push_back(std::move(grant));
  }
  std::map<std::uint64_t, shell::Scope> command_scopes = {
      {1, {{"$TEMP/*.txt"}, {}}},
  };
  std::map<std::string, shell::Scope> global_scopes = {
      {"fs",
       {{"$APPDATA/avno_llmchat_attachments_v2", "$APPDATA/avno_llmchat_attachments_v2/**",
         "$TEMP/avno_llmchat_inference_images", "$TEMP/avno_llmchat_inference_images/**", "$TEMP/*.txt"},
        {"$APPDATA", "$APPDATA/notes", "$APPDATA/notes/*", "$APPDATA/notes/**"},
        {"$APPDATA/chat-keys.json"}}},
      {"opener", {{"mailto:*", "tel:*", "http://*", "https://*"}, {}}},
  };
  static const auto list = std::make_shared<const shell::AccessList>(std::move(allowed), std::move(command_scopes),
                                                                      std::move(global_scopes));
  return list;
}

}  // namespace avno::desktop
