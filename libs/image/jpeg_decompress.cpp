#include "libs/image/jpeg_decompress.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// jpeglib.h first: its configuration decides which messages jerror.h numbers.
#include <jpeglib.h>
#include <jerror.h>

#include "libs/image/jpeg_scans.h"

namespace avno::image {
namespace {

// Warnings after which rows of the picture were made up by the decoder rather than decoded
// from the file: a segment ended while its data was still needed, or the coded data was
// damaged. Other warnings (stray bytes before a marker, an unknown JFIF revision or Adobe
// transform, a bad ICC marker) lose no picture data.
bool loses_picture_data(int code) {
  switch (code) {
    case JWRN_HIT_MARKER:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_ARITH_BAD_CODE:
    case JWRN_MUST_RESYNC:
      return true;
    default:
      return false;
  }
}

struct ErrorManager {
  jpeg_error_mgr mgr;  // first: libjpeg's pointer to it is a pointer to this
  std::jmp_buf jump;
  // The file ended before its end marker. That alone loses nothing when only the marker is
  // missing; the decode decides whether the picture's data all arrived.
  bool ended = false;
  bool lost = false;                     // part of the picture is missing
  char lost_text[JMSG_LENGTH_MAX] = {};  // the first warning of the end or of lost data
  char text[JMSG_LENGTH_MAX] = {};       // the error that ended the decode
  // The scans are checked once the header is read; a refused one stops the decode.
  JpegFileCheck* scans = nullptr;
  int scans_checked = 0;
  std::optional<JpegScanRefusal>* refused = nullptr;
};

// libjpeg's errors may not return: the decode ends by a jump back into decompress_jpeg.
[[noreturn]] void stop_on_error(j_common_ptr c) {
  auto* e = reinterpret_cast<ErrorManager*>(c->err);
  c->err->format_message(c, e->text);
  std::longjmp(e->jump, 1);
}

// Notes the end of the file and the warnings that lost picture data, keeping the first one's
// text; writes nothing to standard error.
void sort_warning(j_common_ptr c, int level) {
  if (level >= 0) return;  // trace messages
  auto* e = reinterpret_cast<ErrorManager*>(c->err);
  const bool ended = c->err->msg_code == JWRN_JPEG_EOF;
  const bool lost = loses_picture_data(c->err->msg_code);
  if (!ended && !lost) return;
  if (!e->ended && !e->lost) c->err->format_message(c, e->lost_text);
  e->ended = e->ended || ended;
  e->lost = e->lost || lost;
}

// libjpeg calls its progress monitor between the pieces of input it takes in, so also once a
// scan's header was read and before its data is: a refused scan stops the decode there.
void check_scans(j_common_ptr c) {
  auto* e = reinterpret_cast<ErrorManager*>(c->err);
  if (!c->is_decompressor || e->scans == nullptr) return;
  const auto* d = reinterpret_cast<j_decompress_ptr>(c);
  if (d->input_scan_number <= e->scans_checked) return;
  e->scans_checked = d->input_scan_number;
  JpegScan scan;
  scan.count = std::min(d->comps_in_scan, static_cast<int>(scan.components.size()));
  for (int i = 0; i < scan.count; ++i) scan.components[static_cast<std::size_t>(i)] = d->cur_comp_info[i]->component_index;
  scan.ss = d->Ss, scan.se = d->Se, scan.ah = d->Ah, scan.al = d->Al;
  *e->refused = e->scans->add(scan);
  if (e->refused->has_value()) std::longjmp(e->jump, 1);
}

// On the heap, so that what libjpeg changed in it is still defined after a jump.
struct Decompressor {
  jpeg_decompress_struct info{};
  ErrorManager errors{};
  jpeg_progress_mgr progress{};
  std::optional<JpegFileCheck> scans;
  std::optional<JpegScanRefusal> refused;
  Decompressor() {
    info.err = jpeg_std_error(&errors.mgr);
    errors.mgr.error_exit = stop_on_error;
    errors.mgr.emit_message = sort_warning;
    errors.refused = &refused;
    progress.progress_monitor = check_scans;
  }
  // The frame as the header gave it, for the scan check.
  void start_scan_check() {
    JpegFrame frame;
    frame.width = info.image_width, frame.height = info.image_height;
    frame.progressive = info.progressive_mode != 0;
    frame.arithmetic = info.arith_code != 0;
    for (int c = 0; c < info.num_components; ++c)
      frame.components.push_back({info.comp_info[c].h_samp_factor, info.comp_info[c].v_samp_factor,
                                  info.comp_info[c].component_id});
    scans.emplace(frame);
    errors.scans = &*scans;
  }
  ~Decompressor() { jpeg_destroy_decompress(&info); }
  Decompressor(const Decompressor&) = delete;
  Decompressor& operator=(const Decompressor&) = delete;
};

// What libjpeg holds for a file of several scans until its last scan has arrived: every 8x8
// block of every component at full size as 64 coefficients, whatever the output scale, the
// block counts rounded up to whole MCUs.
std::uint64_t coefficient_bytes(const jpeg_decompress_struct& info) {
  auto round_up = [](std::uint64_t v, std::uint64_t m) { return (v + m - 1) / m * m; };
  std::uint64_t total = 0;
  for (int c = 0; c < info.num_components; ++c) {
    const jpeg_component_info& comp = info.comp_info[c];
    total += round_up(comp.width_in_blocks, static_cast<std::uint64_t>(comp.h_samp_factor)) *
             round_up(comp.height_in_blocks, static_cast<std::uint64_t>(comp.v_samp_factor)) * sizeof(JBLOCK);
  }
  return total;
}

// Whether a file that ended before its end marker still had all its picture data. Huffman
// decoding warns when it needs bits past the end, so a file of one scan without such a warning
// had. A progressive file had when, besides, its scans gave every coefficient its last bit: it
// ended after its final scan, not between two. Arithmetic decoding runs on past the end with
// zeros and no warning, and a sequential file of several scans does not show which scans are to
// come, so those count as incomplete.
bool all_data_arrived(jpeg_decompress_struct& info) {
  if (info.arith_code) return false;
  if (!jpeg_has_multiple_scans(&info)) return true;
  if (!info.progressive_mode || info.coef_bits == nullptr) return false;
  for (int c = 0; c < info.num_components; ++c)
    for (int k = 0; k < DCTSIZE2; ++k)
      if (info.coef_bits[c][k] != 0) return false;
  return true;
}

CodecError jpeg_error(const std::string& text) { return CodecError{CodecError::Kind::decoding, "JPEG: " + text}; }

// A refused scan is the error; otherwise, once data was lost or the file ended, that is the
// error, also when an error follows from the missing data.
CodecError error_of(const ErrorManager& e) {
  if (e.refused->has_value()) return jpeg_error(describe(**e.refused, "the file"));
  if (!e.lost && !e.ended) return jpeg_error(e.text);
  return jpeg_error(std::string("the file is cut short or damaged, so part of the picture is missing (") + e.lost_text +
                    ")");
}

// Reads the header of `file`, then runs `steps` on the decompressor and its error manager
// (`steps` may stop early by returning once it set or saw `lost`). libjpeg's errors jump back
// here, past `steps`, so `steps` may hold nothing that needs destroying.
template <class Steps>
std::expected<void, CodecError> run_decompressor(std::span<const std::uint8_t> file, const Steps& steps) {
  // Made before setjmp and changed only through the pointer, so it is intact after a jump.
  const auto d = std::make_unique<Decompressor>();
  if (setjmp(d->errors.jump) != 0) return std::unexpected(error_of(d->errors));
  jpeg_create_decompress(&d->info);
  d->info.progress = &d->progress;  // after the create, which clears the struct
  jpeg_mem_src(&d->info, file.data(), static_cast<unsigned long>(file.size()));
  jpeg_read_header(&d->info, TRUE);
  d->start_scan_check();
  // Ended before its picture started: whatever the picture needs is missing.
  if (d->errors.ended) d->errors.lost = true;
  if (!d->errors.lost) {
    if (auto done = steps(d->info, d->errors); !done) return done;
  }
  if (d->errors.lost) return std::unexpected(error_of(d->errors));
  return {};
}

}  // namespace

std::expected<JpegHeader, CodecError> read_jpeg_header(std::span<const std::uint8_t> file) {
  JpegHeader header;
  auto read = run_decompressor(file, [&](jpeg_decompress_struct& info, ErrorManager&) -> std::expected<void, CodecError> {
    header.width = info.image_width;
    header.height = info.image_height;
    if (info.jpeg_color_space == JCS_GRAYSCALE) header.samples = JpegSamples::grey;
    if (info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK) header.samples = JpegSamples::cmyk;
    if (jpeg_has_multiple_scans(&info)) header.coefficient_bytes = coefficient_bytes(info);
    return {};
  });
  if (!read) return std::unexpected(std::move(read.error()));
  return header;
}

std::expected<void, CodecError> decompress_jpeg(std::span<const std::uint8_t> file, JpegSamples samples,
                                                std::uint32_t scale_num, std::uint32_t scale_denom,
                                                std::uint32_t width, std::uint32_t height, std::span<std::uint8_t> out) {
  const int channels = samples == JpegSamples::grey ? 1 : samples == JpegSamples::rgb ? 3 : 4;
  const std::size_t row_bytes = std::size_t{width} * static_cast<std::size_t>(channels);
  if (out.size() != row_bytes * height) return std::unexpected(jpeg_error("the output buffer does not fit the picture"));
  std::vector<JSAMPROW> rows(height);
  for (std::uint32_t y = 0; y < height; ++y) rows[y] = out.data() + row_bytes * y;
  return run_decompressor(file, [&](jpeg_decompress_struct& info, ErrorManager& errors) -> std::expected<void, CodecError> {
    info.out_color_space = samples == JpegSamples::grey ? JCS_GRAYSCALE : samples == JpegSamples::rgb ? JCS_RGB : JCS_CMYK;
    info.scale_num = scale_num;
    info.scale_denom = scale_denom;
    jpeg_start_decompress(&info);  // reads every scan of a file of several scans
    if (info.output_width != width || info.output_height != height || info.output_components != channels)
      return std::unexpected(jpeg_error("the decoded size is not the one the header gave"));
    // A picture that lost data is refused, so the decode stops as soon as that is known.
    auto intact = [&] {
      if (errors.ended && !all_data_arrived(info)) errors.lost = true;
      return !errors.lost;
    };
    while (info.output_scanline < height && intact())
      jpeg_read_scanlines(&info, rows.data() + info.output_scanline, height - info.output_scanline);
    if (intact()) jpeg_finish_decompress(&info);
    return {};
  });
}

}  // namespace avno::image
