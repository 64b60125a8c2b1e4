// What the libraries inside the program read from the environment, set at its start so that
// they keep their files in the program's folders and send nothing: the speech runtime's
// telemetry off, and GStreamer's plugin registry (of the web view's microphone) and Mesa's
// shader cache (of the window's drawing) in the local data folder. Programs started for the
// user get their own environment back.
#pragma once

namespace avno::desktop {

// First thing in `main`, before any thread starts. A registry or cache folder the user named is kept.
void set_library_environment();

}  // namespace avno::desktop
