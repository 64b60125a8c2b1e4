// One running instance per user: the first launch holds a lock and listens on a Unix-domain
// socket in a private runtime folder; a later launch hands its arguments and working folder to
// it and exits 0. Only a peer of the same user is listened to.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "shell/app.h"

namespace avno::shell {

using SecondLaunchCallback =
    std::function<void(App&, const std::vector<std::string>& args, const std::string& cwd)>;

// The folder of the lock and the socket: $XDG_RUNTIME_DIR/<identifier>, else the data folder.
std::filesystem::path single_instance_dir(const App& app);

// The plugin: on init, either becomes the running instance (the callback then runs on the
// event-loop thread for each second launch) or hands over to the running one and ends the
// process with exit code 0.
Plugin single_instance_plugin(SecondLaunchCallback callback, std::vector<std::string> args);

}  // namespace avno::shell
