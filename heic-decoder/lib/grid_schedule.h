#pragma once
// The schedule of grid tiles after tile 0: decoded one after another on the calling thread, or
// by pool tasks while the calling thread places them strictly in tile order. At most
// `worker_limit` tiles (never more than 8) are outstanding, and a further tile is handed out only
// while the summed memory estimates of the outstanding ones stay within 64 MiB; a tile whose
// estimate fails is decoded on the calling thread once nothing is outstanding. Pool tasks run
// `decode` and send its outcome, and `Place` runs on the calling thread in tile order, so the
// result does not depend on thread scheduling as long as each decode touches only its own tile's
// output (the RGBA grid writers convert and write each tile inside its task). The first failure
// in tile order is reported.
//
// `Tiles` supplies, for a tile index k >= 1:
//   decode(k)   -> std::expected<DecodedYuvFrame, HeicDecodeError or HeifDecodeError>
//                  (called from pool threads; a decode that also writes its tile's output returns
//                  an empty frame, and its writes must not overlap another tile's)
//   estimate(k) -> std::expected<std::uint64_t, HeicDecodeError>     (calling thread only)
// `Place` is place(k, DecodedYuvFrame&&) -> std::expected<void, HeifDecodeError> (calling thread).

#include <algorithm>
#include <cstdint>
#include <deque>
#include <exception>
#include <expected>
#include <limits>
#include <map>
#include <optional>
#include <stdexcept>
#include <variant>

#include "heic-decoder/lib/heif_decode_error.h"
#include "heic-decoder/lib/tile_pool.h"

namespace avno::heic {

inline constexpr std::uint64_t kGridInFlightBudget = 67'108'864;
inline constexpr std::uint64_t kGridMaxOutstandingTiles = 8;

// What a pool task sends back for one tile.
struct TileOutcome {
  std::uint64_t index = 0;
  std::variant<DecodedYuvFrame, HeifDecodeError, std::exception_ptr> result;
};

// The parallel loop over tiles first_index .. first_index + count - 1, in one pool scope.
template <class Tiles, class Place>
std::expected<void, HeifDecodeError> run_grid_tile_workers(DataParallelPool& pool, std::uint64_t worker_limit,
                                                           Tiles& tiles, std::uint64_t count, std::uint64_t first_index,
                                                           Channel<TileOutcome>::Receiver& receiver,
                                                           const Channel<TileOutcome>::Sender& sender,
                                                           std::uint64_t in_flight_budget, Place&& place) {
  return run_in_pool_scope(pool, [&](PoolScope& scope) -> std::expected<void, HeifDecodeError> {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t next_place = 0, next_dispatch = 0, in_flight = 0;
    std::map<std::uint64_t, TileOutcome> reorder;
    std::deque<std::uint64_t> estimates;
    enum class Pending { NotComputed, Known, Failed } pending = Pending::NotComputed;
    std::uint64_t pending_value = 0;
    auto file = [&reorder](TileOutcome o) { reorder.insert_or_assign(o.index, std::move(o)); };
    while (next_place != count) {
      while (auto o = receiver.try_recv()) file(std::move(*o));
      if (auto it = reorder.find(first_index + next_place); it != reorder.end()) {
        TileOutcome o = std::move(it->second);
        reorder.erase(it);
        if (auto* fault = std::get_if<std::exception_ptr>(&o.result)) std::rethrow_exception(*fault);
        if (auto* e = std::get_if<HeifDecodeError>(&o.result)) return std::unexpected(std::move(*e));
        if (auto ok = place(o.index, std::get<DecodedYuvFrame>(std::move(o.result))); !ok) return ok;
        if (estimates.empty()) throw std::logic_error("a completed grid tile must retain one memory estimate");
        const std::uint64_t e = estimates.front();
        estimates.pop_front();
        in_flight = in_flight > e ? in_flight - e : 0;
        ++next_place;
        continue;
      }
      while (next_dispatch < count && estimates.size() < worker_limit) {
        if (pending == Pending::NotComputed) {
          auto e = tiles.estimate(first_index + next_dispatch);
          pending = e ? Pending::Known : Pending::Failed;
          pending_value = e ? *e : 0;
        }
        if (pending == Pending::Failed) break;
        const std::uint64_t e = std::max<std::uint64_t>(pending_value, 1);
        const std::uint64_t total = in_flight > kMax - e ? kMax : in_flight + e;
        if (!estimates.empty() && total > in_flight_budget) break;
        const std::uint64_t index = first_index + next_dispatch;
        scope.spawn([&tiles, index, job_sender = std::optional<Channel<TileOutcome>::Sender>(sender)]() mutable {
          TileOutcome outcome{index, HeifDecodeError{}};
          try {
            auto frame = tiles.decode(index);
            if (frame) outcome.result = std::move(*frame);
            else outcome.result = lift(std::move(frame.error()));
          } catch (...) {
            outcome.result = std::current_exception();
          }
          job_sender->send(std::move(outcome));
          job_sender.reset();
        });
        estimates.push_back(e);
        in_flight = total;
        ++next_dispatch;
        pending = Pending::NotComputed;
      }
      if (!estimates.empty() || next_dispatch != next_place) {
        auto o = receiver.recv();
        if (!o) throw std::logic_error("a scoped grid worker must report completion before exiting");
        file(std::move(*o));
        continue;
      }
      // Nothing outstanding and the next tile's estimate failed: decode it here.
      const std::uint64_t index = first_index + next_place;
      auto frame = tiles.decode(index);
      if (!frame) return std::unexpected(lift(std::move(frame.error())));
      if (auto ok = place(index, std::move(*frame)); !ok) return ok;
      ++next_place;
      next_dispatch = next_place;
      pending = Pending::NotComputed;
    }
    return {};
  });
}

// Tiles 1 .. n - 1 after tile 0 was placed: on the calling thread for n <= 2 or when the
// calling thread's pool offers fewer than two threads, else through run_grid_tile_workers.
template <class Tiles, class Place>
std::expected<void, HeifDecodeError> decode_and_place_remaining_tiles(Tiles& tiles, std::uint64_t n, Place&& place) {
  if (n <= 1) return {};
  if (n >= 3) {
    DataParallelPool& pool = current_pool();
    const std::uint64_t usable = std::min<std::uint64_t>(pool.thread_count(), n - 1);
    if (usable >= 2) {
      const std::uint64_t worker_limit = std::min(usable, kGridMaxOutstandingTiles);
      auto [sender, receiver] = Channel<TileOutcome>::make();
      auto result = run_grid_tile_workers(pool, worker_limit, tiles, n - 1, 1, receiver, sender, kGridInFlightBudget,
                                          place);
      return result;
    }
  }
  for (std::uint64_t k = 1; k < n; ++k) {
    auto frame = tiles.decode(k);
    if (!frame) return std::unexpected(lift(std::move(frame.error())));
    if (auto ok = place(k, std::move(*frame)); !ok) return ok;
  }
  return {};
}

}  // namespace avno::heic
