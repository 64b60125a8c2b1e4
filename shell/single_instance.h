// One running instance per user: the first launch holds a lock and listens on a Unix-domain
// socket in a private runtime folder; a later launch hands its arguments and working folder to
// it and exits 0, or says why it could not within the hand-over deadline and exits 1. Only a peer
// of the same user is listened to. The lock and the socket are in PathService::instance_dir.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "shell/app.h"

namespace avno::shell {

using SecondLaunchCallback =
    std::function<void(App&, const std::vector<std::string>& args, const std::string& cwd)>;

// How long one hand-over may take, on either side.
inline constexpr std::chrono::milliseconds kHandOverDeadline{2000};

// How long a launch that meets the lock held with nobody listening waits for it to be let go:
// another environment's run holds it while it clears this environment's private folder.
inline constexpr std::chrono::milliseconds kClearingWait{10000};

// Asked while nobody listens at the socket: true to go on waiting, false to stop at once.
using KeepWaiting = std::function<bool()>;

// The plugin: on init, either becomes the running instance (the callback then runs on the
// event-loop thread for each second launch) or hands over to the running one and ends the
// process: exit code 0 once handed over, 1 (with the reason on standard error) when not. A launch
// that meets the lock held while nobody listens tries the lock again before each time it asks
// `clearing_goes_on` whether another environment's clearing may still hold it (unset: until
// kClearingWait has passed), and starts as the first instance as soon as it has the lock.
Plugin single_instance_plugin(SecondLaunchCallback callback, std::vector<std::string> args,
                              KeepWaiting clearing_goes_on = {});

// The second launch's side: sends the working folder and the arguments to the instance listening
// at `socket_path` and waits until it has read them all. The error says what did not happen
// within `deadline`. `keep_waiting`, if set, is asked after every connection attempt (about
// every 20 ms) that found nobody listening, or a path too long for a socket; while it says to
// wait, the deadline runs from the last such attempt.
std::expected<void, std::string> hand_over_launch(const std::filesystem::path& socket_path, const std::string& cwd,
                                                  const std::vector<std::string>& args,
                                                  std::chrono::milliseconds deadline,
                                                  const KeepWaiting& keep_waiting = {});

using LaunchReceiver = std::function<void(std::vector<std::string> args, std::string cwd)>;

// The running instance's side, on the calling thread for ever: accepts connections on
// `listener` one at a time and passes each same-user launch, read within `deadline`, to
// `receive`. A peer that sends too slowly is dropped; accept failures (such as too many open
// files) are retried after a growing pause, waited out by `pause` (unset: a sleep; tests observe
// the pauses through it).
using AcceptPause = std::function<void(std::chrono::milliseconds)>;
void serve_launches(int listener, std::chrono::milliseconds deadline, const LaunchReceiver& receive,
                    const AcceptPause& pause = {});

}  // namespace avno::shell
