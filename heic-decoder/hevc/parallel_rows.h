#pragma once
// How the decoder is given other threads: `run(count, body)` calls body(k) once for every k in
// [0, count) and returns once every call has ended, on as many threads as its owner grants.
// Indices are handed out in increasing order, so a call may wait for a call with a smaller index
// (that one has started). An empty function keeps all work on the calling thread.

#include <cstddef>
#include <functional>

namespace avno::hevc {

using ParallelFor = std::function<void(std::size_t count, const std::function<void(std::size_t)>& body)>;

}  // namespace avno::hevc
