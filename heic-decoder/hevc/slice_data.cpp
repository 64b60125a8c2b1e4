#include "heic-decoder/hevc/slice_data.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

#include "heic-decoder/hevc/coding_tree.h"

namespace avno::hevc {
namespace {

// A truncated unary run of bypass bins.
int decode_truncated_unary_bypass(CabacDecoder& e, int c_max) {
  int v = 0;
  while (v < c_max && e.decode_bypass()) ++v;
  return v;
}

// Bytes the engine may hold ahead of the bins it has decoded; more zeros than this supplied past
// the end mean the data really ran out.
constexpr std::uint64_t kEngineLookahead = 2;

// A row's count of finished CTUs once it will finish no more (done, or given up).
constexpr std::uint32_t kRowLeft = UINT32_MAX;

// What the rows of a wavefront decode share. `finished[r]` only grows and is published after
// the CTU's samples, maps and (for CTU 1) the saved contexts are written.
struct Wavefront {
  explicit Wavefront(std::uint32_t rows) : finished(rows), contexts(rows), past_end(rows, 0) {}
  std::vector<std::atomic<std::uint32_t>> finished;
  std::vector<ContextTable> contexts;  // after CTU 1 of each row
  std::vector<std::uint64_t> past_end;  // zeros each row's engine was supplied past the data
  std::atomic<bool> stop{false};
  bool last_ended = false;  // end_of_slice_segment_flag after the last CTU
};

// Waits until row r has finished `count` CTUs or left off.
void wait_for_row(const std::atomic<std::uint32_t>& finished, std::uint32_t count) {
  for (int spin = 0; spin < 256; ++spin)
    if (finished.load(std::memory_order_acquire) >= count) return;
  for (std::uint32_t seen; (seen = finished.load(std::memory_order_acquire)) < count;)
    finished.wait(seen, std::memory_order_acquire);
}

void publish(std::atomic<std::uint32_t>& finished, std::uint32_t count) {
  finished.store(count, std::memory_order_release);
  finished.notify_all();
}

// CTU row r of the slice on a copy of its state (the maps are shared). Returns false when the
// row did not end as a clean decode's row would.
bool decode_wavefront_row(const SliceDecodingState& slice, DecodedPicture& picture, Wavefront& wf,
                          std::uint32_t r) {
  const SliceHeader& h = *slice.header;
  const auto w = static_cast<std::uint32_t>(pic_width_in_ctbs(*slice.sps));
  const auto ht = static_cast<std::uint32_t>(wf.finished.size());
  const bool sao = h.slice_sao_luma_flag || h.slice_sao_chroma_flag;
  const int ctb_log2 = ctb_log2_size(*slice.sps);
  auto s = std::make_unique<SliceDecodingState>(slice);
  CabacDecoder& e = s->engine;
  if (r > 0) {
    const std::uint64_t at = h.entry_point_offsets[r - 1];
    if (at > e.length()) return false;
    e.restart_at(at);
  }
  const std::uint64_t past_before = e.bytes_past_end();
  for (std::uint32_t x = 0; x < w; ++x) {
    if (r > 0) wait_for_row(wf.finished[r - 1], std::min(x + 2, w));
    if (wf.stop.load(std::memory_order_relaxed)) return false;
    if (r > 0 && x == 0) e.restore_contexts(WppContextStore{wf.contexts[r - 1], true});
    if (s->pps->cu_qp_delta_enabled_flag) {
      s->is_cu_qp_delta_coded = false;
      s->cu_qp_delta_val = 0;
    }
    s->ctb_x = x;
    s->ctb_y = r;
    if (sao) decode_sao_syntax(*s, x, r);
    if (!decode_coding_quadtree(*s, x << ctb_log2, r << ctb_log2, ctb_log2, 0, picture)) return false;
    if (x == 1 && r + 1 < ht) wf.contexts[r] = e.contexts();
    const bool end = e.decode_terminate() != 0;
    const bool last = r + 1 == ht && x + 1 == w;
    if (end && !last) return false;  // the slice ends before its last CTU
    if (last) wf.last_ended = end;
    publish(wf.finished[r], x + 1);
    if (e.bytes_past_end() - past_before > kEngineLookahead) return false;
  }
  if (r + 1 < ht) e.decode_terminate();  // end_of_subset_one_bit
  wf.past_end[r] = e.bytes_past_end() - past_before;
  return true;
}

}  // namespace

void decode_sao_syntax(SliceDecodingState& s, std::uint32_t rx, std::uint32_t ry) {
  CabacDecoder& e = s.engine;
  SaoParams& out = s.maps->sao[std::size_t{ry} * s.maps->sao_width + rx];
  if (rx > 0 && e.decode_decision(kCtxSaoMergeFlag)) {
    out = s.maps->sao[std::size_t{ry} * s.maps->sao_width + rx - 1];
    return;
  }
  if (ry > 0 && e.decode_decision(kCtxSaoMergeFlag)) {
    out = s.maps->sao[std::size_t{ry - 1} * s.maps->sao_width + rx];
    return;
  }
  out = SaoParams{};
  const Sps& sps = *s.sps;
  const int components = sps.chroma_format_idc != 0 ? 3 : 1;
  const int bit_depth = bit_depth_luma(sps);
  const int c_max = (1 << (std::min(bit_depth, 10) - 5)) - 1;
  for (int c = 0; c < components; ++c) {
    if (c == 2) {
      out.type[2] = out.type[1];
      out.eo_class[2] = out.eo_class[1];
    } else if ((c == 0 && s.header->slice_sao_luma_flag) || (c == 1 && s.header->slice_sao_chroma_flag)) {
      out.type[c] = e.decode_decision(kCtxSaoTypeIdx) ? static_cast<std::uint8_t>(1 + e.decode_bypass()) : 0;
    }
    if (out.type[c] == 0) continue;
    const int scale = c == 0 ? s.pps->log2_sao_offset_scale_luma : s.pps->log2_sao_offset_scale_chroma;
    int abs[4];
    for (int& a : abs) a = decode_truncated_unary_bypass(e, c_max);
    if (out.type[c] == 1) {
      for (int k = 0; k < 4; ++k) {
        const int v = (abs[k] != 0 && e.decode_bypass()) ? -abs[k] : abs[k];
        out.offsets[c][k] = static_cast<std::int8_t>(v * (1 << scale));
      }
      out.band_position[c] = static_cast<std::uint8_t>(e.decode_bypass_bits(5));
    } else {
      for (int k = 0; k < 4; ++k) out.offsets[c][k] = static_cast<std::int8_t>(abs[k] << scale);
      if (c < 2) out.eo_class[c] = static_cast<std::uint8_t>(e.decode_bypass_bits(2));
    }
  }
}

bool wavefront_rows_apply(const SliceDecodingState& s) {
  const auto w = static_cast<std::uint64_t>(pic_width_in_ctbs(*s.sps));
  const auto ht = static_cast<std::uint64_t>(pic_height_in_ctbs(*s.sps));
  return s.pps->entropy_coding_sync_enabled_flag && w >= 2 && ht >= 2 &&
         s.header->entry_point_offsets.size() >= ht - 1;
}

bool decode_slice_data_wavefront(const SliceDecodingState& s, DecodedPicture& picture, const ParallelFor& run) {
  const auto ht = static_cast<std::uint32_t>(pic_height_in_ctbs(*s.sps));
  Wavefront wf(ht);
  run(ht, [&](std::size_t k) {
    const auto r = static_cast<std::uint32_t>(k);
    // Whatever way the row is left, the rows below it must not wait for it any longer.
    struct Leave {
      Wavefront& wf;
      std::uint32_t r;
      bool clean = false;
      ~Leave() {
        if (!clean) wf.stop.store(true, std::memory_order_relaxed);
        publish(wf.finished[r], kRowLeft);
      }
    } leave{wf, r};
    leave.clean = !wf.stop.load(std::memory_order_relaxed) && decode_wavefront_row(s, picture, wf, r);
  });
  if (wf.stop.load()) return false;
  // One engine over the whole slice would have counted every row's zeros together.
  std::uint64_t past_end = 0;
  for (const std::uint64_t p : wf.past_end) past_end += p;
  return past_end <= kEngineLookahead && (wf.last_ended || past_end == 0);
}

HevcResult<void> decode_slice_data(SliceDecodingState& s, DecodedPicture& picture) {
  const Sps& sps = *s.sps;
  const SliceHeader& h = *s.header;
  const bool wpp = s.pps->entropy_coding_sync_enabled_flag;
  const bool sao = h.slice_sao_luma_flag || h.slice_sao_chroma_flag;
  const int ctb_log2 = ctb_log2_size(sps);
  const auto w = static_cast<std::uint32_t>(pic_width_in_ctbs(sps));
  const auto ht = static_cast<std::uint32_t>(pic_height_in_ctbs(sps));
  CabacDecoder& e = s.engine;
  WppContextStore store;
  std::uint64_t ctus = 0;
  bool ended = false;
  s.ctb_x = s.ctb_y = 0;
  while (s.ctb_y < ht) {
    if (wpp && s.ctb_x == 0 && s.ctb_y != 0 && w != 1 && store.valid) e.restore_contexts(store);
    if (s.pps->cu_qp_delta_enabled_flag) {
      s.is_cu_qp_delta_coded = false;
      s.cu_qp_delta_val = 0;
    }
    if (sao) decode_sao_syntax(s, s.ctb_x, s.ctb_y);
    if (auto r = decode_coding_quadtree(s, s.ctb_x << ctb_log2, s.ctb_y << ctb_log2, ctb_log2, 0, picture); !r)
      return r;
    if (wpp && s.ctb_x == 1 && s.ctb_y + 1 < ht) e.save_contexts(store);
    ++ctus;
    if (e.decode_terminate()) {
      ended = true;
      break;
    }
    if (++s.ctb_x == w) {
      s.ctb_x = 0;
      ++s.ctb_y;
      if (wpp && s.ctb_y < ht) {
        e.decode_terminate();  // end_of_subset_one_bit
        const std::uint32_t index = s.ctb_y - 1;
        if (index < h.entry_point_offsets.size()) {
          const std::uint64_t at = h.entry_point_offsets[index];
          if (at > e.length()) return std::unexpected(HevcError::cabac("entry point offset beyond slice data"));
          e.restart_at(at);
        } else {
          e.restart_at(e.position());
        }
        if (w == 1) e.init_contexts(h.slice_qp_y);
      }
    }
    if (e.bytes_past_end() > kEngineLookahead)
      return std::unexpected(HevcError::invalid_bitstream("slice data truncated"));
  }
  if (ctus < std::uint64_t{w} * ht)
    return std::unexpected(HevcError::invalid_bitstream("slice ended before the last CTU"));
  if (!ended && e.bytes_past_end() > 0)
    return std::unexpected(HevcError::invalid_bitstream("slice data truncated"));
  return {};
}

}  // namespace avno::hevc
