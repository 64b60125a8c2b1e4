// Wavefront pictures decoded by CTU rows on several threads give the single-threaded decode's
// picture, and its error for damaged data; pictures the rows cannot split decode on one thread.

#include <gtest/gtest.h>

#include "heic-decoder/hevc/decoder.h"
#include "heic-decoder/hevc/slice_data.h"
#include "heic-decoder/hevc/slice_header.h"
#include "heic-decoder/hevc/test_threads.h"
#include "heic-decoder/hevc/x265_streams.h"

namespace avno::hevc {
namespace {

using testing::threads;
using testing::X265Settings;

X265Settings stream(std::string name, std::uint32_t w, std::uint32_t h, std::vector<std::string> args,
                    std::string csp = "i420", int depth = 8) {
  X265Settings s;
  s.name = std::move(name);
  s.width = w;
  s.height = h;
  s.csp = std::move(csp);
  s.depth = depth;
  s.args = std::move(args);
  return s;
}

// Whether the last slice of `stream` splits into rows, and if so whether the rows alone decode it
// cleanly (no fall-back to one thread).
std::optional<bool> rows_decode_cleanly(const std::vector<std::uint8_t>& stream, const ParallelFor& run) {
  // Repeats the decoder's steps up to the slice data in order to call the row decoder directly.
  // Through decode_hevc_picture a fall-back would go unnoticed, since the picture is the same. An
  // empty result means that the rows do not apply or that a step before them failed; false means
  // that they ran and gave up.
  auto units = split_nal_units(stream);
  if (!units) return std::nullopt;
  std::optional<Sps> sps;
  std::optional<Pps> pps;
  const NalUnit* slice = nullptr;
  for (const NalUnit& u : *units) {
    // The results are dereferenced at once, so this helper is only for streams whose parameter
    // sets parse. A later set replaces an earlier one.
    if (u.nal_unit_type == kNalSps) sps = *parse_sps(u.payload);
    if (u.nal_unit_type == kNalPps) pps = *parse_pps(u.payload);
    // Types 16 to 21 are the intra random access pictures. The pointer refers into `units`, which
    // has to stay alive and unchanged until the end.
    if (u.nal_unit_type <= 21 && u.nal_unit_type >= 16) slice = &u;
  }
  if (!sps || !pps || slice == nullptr) return std::nullopt;
  auto header = parse_slice_segment_header(*slice, *sps, *pps);
  // Must come before the state is created: the header counts coded bytes, while the payload below
  // no longer holds the emulation-prevention bytes.
  if (!header || !correct_entry_points(header->entry_point_offsets, slice->removed, header->slice_data_offset))
    return std::nullopt;
  auto picture = allocate_picture(sps->pic_width_in_luma_samples, sps->pic_height_in_luma_samples,
                                  static_cast<std::uint8_t>(8 + sps->bit_depth_luma_minus8), sps->chroma_format_idc);
  const std::span<const std::uint8_t> payload(slice->payload);
  auto state = create_slice_decoding_state(*sps, *pps, *header, picture->width, picture->height,
                                           payload.subspan(header->slice_data_offset));
  if (!state || !wavefront_rows_apply(**state)) return std::nullopt;
  return decode_slice_data_wavefront(**state, *picture, run);
}

void expect_same_outcome(const HevcResult<DecodedPicture>& one, const HevcResult<DecodedPicture>& rows) {
  // The message is only evaluated when the assertion fails, and then exactly one side holds an
  // error, the one picked here. A failed ASSERT leaves this helper, not the calling test.
  ASSERT_EQ(one.has_value(), rows.has_value()) << (one ? message(rows.error()) : message(one.error()));
  if (!one) {
    EXPECT_EQ(message(one.error()), message(rows.error()));
    return;
  }
  // Compared inside EXPECT_TRUE so that a mismatch does not print whole planes.
  EXPECT_TRUE(one->luma == rows->luma) << "luma differs";
  EXPECT_TRUE(one->cb == rows->cb) << "Cb differs";
  EXPECT_TRUE(one->cr == rows->cr) << "Cr differs";
}

TEST(Wavefront, RowsGiveTheSingleThreadedPicture) {
  struct Case {
    X265Settings settings;
    std::optional<bool> rows;  // none: the rows do not apply
  };
  // The sizes cover whole and partial CTUs: 200x136 with 32x32 CTUs makes 7 by 5, the last column
  // 8 samples wide and the last row 8 high. The final three cases lack a second row, a second
  // column or wavefront coding.
  const std::vector<Case> cases = {
      {stream("420-8", 416, 240, {}), true},
      {stream("420-10-ctu16", 320, 192, {"--ctu", "16"}, "i420", 10), true},
      {stream("444-8-ctu32-aq", 256, 160, {"--ctu", "32", "--aq-mode", "2", "--qg-size", "16"}, "i444"), true},
      {stream("422-8-partial-ctus", 200, 136, {"--ctu", "32"}, "i422"), true},
      {stream("420-8-cu-lossless", 192, 128, {"--ctu", "32", "--cu-lossless", "--crf", "30"}), true},
      // x265 turns wavefronts off below three CTUs across.
      {stream("420-8-three-ctus-wide", 96, 96, {"--ctu", "32"}), true},
      {stream("420-8-one-row", 256, 64, {"--ctu", "64"}), std::nullopt},
      {stream("420-8-one-ctb-wide", 64, 256, {"--ctu", "64"}), std::nullopt},
      {stream("420-8-no-wpp", 256, 128, {"--ctu", "32", "--no-wpp"}), std::nullopt},
  };
  std::vector<X265Settings> settings;
  for (const Case& c : cases) settings.push_back(c.settings);
  // Results are matched to the cases by index, so `settings` must keep the order of `cases`.
  const auto encoded = testing::encode_x265_all(settings);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].settings.name);
    ASSERT_TRUE(encoded[i].error.empty()) << encoded[i].error;
    const auto& s = encoded[i].stream;
    // An empty optional equals only another empty one, so a fall-back (false) cannot pass for rows
    // that do not apply.
    EXPECT_EQ(rows_decode_cleanly(s, threads(4)), cases[i].rows);
    const auto one = decode_hevc_picture(s);
    // Without this, two decodes failing with the same error would count as the same outcome.
    ASSERT_TRUE(one) << message(one.error());
    // The counts lie on both sides of the row count: 96x96 with 32x32 CTUs has 3 rows, 320x192
    // with 16x16 CTUs has 12.
    for (int n : {2, 4, 7}) expect_same_outcome(one, decode_hevc_picture(s, threads(n)));
  }
}

// The stream with its last unit (the slice) changed by `damage`, lengths kept right.
std::vector<std::uint8_t> with_damaged_slice(const std::vector<std::uint8_t>& stream,
                                             const std::function<void(std::vector<std::uint8_t>&)>& damage) {
  std::vector<std::uint8_t> out;
  std::size_t at = 0, last = 0;
  while (at + 4 <= stream.size()) {
    // `last` trails `at` by one unit. With units of 10 and 20 bytes, `at` goes 0, 14, 38 and
    // `last` ends at 14, the length field of the second.
    last = at;
    at += 4 + ((std::size_t{stream[at]} << 24) | (std::size_t{stream[at + 1]} << 16) |
               (std::size_t{stream[at + 2]} << 8) | stream[at + 3]);
  }
  std::vector<std::uint8_t> unit(stream.begin() + static_cast<std::ptrdiff_t>(last + 4), stream.end());
  damage(unit);
  out.assign(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(last));
  const auto n = static_cast<std::uint32_t>(unit.size());
  // Big-endian length of the unit after the damage: 258 becomes 0, 0, 1, 2. With the old length a
  // shortened slice would fail in the framing and never reach the row decoder.
  for (int shift : {24, 16, 8, 0}) out.push_back(static_cast<std::uint8_t>(n >> shift));
  out.insert(out.end(), unit.begin(), unit.end());
  return out;
}

TEST(Wavefront, DamagedSlicesFailAsOnOneThread) {
  const auto encoded = testing::encode_x265(stream("420-8-ctu16", 320, 192, {"--ctu", "16", "--crf", "24"}));
  ASSERT_TRUE(encoded.error.empty()) << encoded.error;
  const auto& clean = encoded.stream;
  // The undamaged stream has to decode by rows; otherwise the comparison below would not exercise
  // them.
  ASSERT_EQ(rows_decode_cleanly(clean, threads(4)), true);
  struct Damage {
    const char* name;
    std::function<void(std::vector<std::uint8_t>&)> apply;
  };
  auto cut = [](double share) {
    // Keeps the leading share of the unit, so 0.1 of 1000 bytes leaves 100. Entry points in the
    // header may then lie past the end of the data.
    return [share](std::vector<std::uint8_t>& u) { u.resize(static_cast<std::size_t>(u.size() * share)); };
  };
  auto flip = [](double share) {
    // Inverts four bits of one byte. The share must stay below 1 for the index to be inside the
    // unit.
    return [share](std::vector<std::uint8_t>& u) { u[static_cast<std::size_t>(u.size() * share)] ^= 0x5A; };
  };
  // The two fills overwrite 64 bytes from the half and the third of the unit, which therefore
  // needs at least 127 bytes.
  const std::vector<Damage> damages = {
      {"cut at 10%", cut(0.1)},
      {"cut at 50%", cut(0.5)},
      {"cut at 90%", cut(0.9)},
      {"last byte cut", [](std::vector<std::uint8_t>& u) { u.pop_back(); }},
      {"last four bytes cut", [](std::vector<std::uint8_t>& u) { u.resize(u.size() - 4); }},
      {"byte flipped at 20%", flip(0.2)},
      {"byte flipped at 60%", flip(0.6)},
      {"byte flipped at 97%", flip(0.97)},
      {"zeros in the middle",
       [](std::vector<std::uint8_t>& u) { std::fill_n(u.begin() + static_cast<std::ptrdiff_t>(u.size() / 2), 64, 0); }},
      {"ones in the middle",
       [](std::vector<std::uint8_t>& u) { std::fill_n(u.begin() + static_cast<std::ptrdiff_t>(u.size() / 3), 64, 0xFF); }},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.name);
    const auto damaged = with_damaged_slice(clean, d.apply);
    // Damaged data may still decode, so no failure is demanded here, only that the threads agree
    // with this result.
    const auto one = decode_hevc_picture(damaged);
    // Repeated because the timing of the threads differs from run to run, and the reported error
    // must not depend on which row fails first.
    for (int round = 0; round < 3; ++round) expect_same_outcome(one, decode_hevc_picture(damaged, threads(4)));
  }
}

}  // namespace
}  // namespace avno::hevc
