#include "libs/image/jpeg_scans.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "libs/core/byte_reader.h"

namespace avno::image {

std::string describe(const JpegScanRefusal& r, std::string_view subject) {
  switch (r.kind) {
    case JpegScanRefusal::Kind::too_many_scans:
      return fmt::format(
          "{} has more than {} scans, far more than a photo has, and each would decode the whole "
          "picture again",
          subject, kMaxJpegScans);
    case JpegScanRefusal::Kind::invalid_progression:
      return fmt::format(
          "{} is not a valid progressive JPEG: its scan {} sends coefficient {} of component {} "
          "again or out of order, which no encoder does, and each such scan would decode the whole "
          "picture again",
          subject, r.scan, r.coefficient, r.component + 1);
    case JpegScanRefusal::Kind::too_much_work:
      return fmt::format(
          "{} would take more than twice the decoding work of a progressive photo of its size: by "
          "its scan {} its scans have gone over the picture again and again, which no encoder does",
          subject, r.scan);
  }
  return std::string(subject);
}

namespace {

// Products and sums of block counts stop at the largest value rather than wrap: a TIFF file's
// tiles may cover far more than its picture.
std::uint64_t times(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r = 0;
  return __builtin_mul_overflow(a, b, &r) ? std::numeric_limits<std::uint64_t>::max() : r;
}
std::uint64_t plus(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r = 0;
  return __builtin_add_overflow(a, b, &r) ? std::numeric_limits<std::uint64_t>::max() : r;
}

// The blocks of each component counted over whole MCUs, as an interleaved scan walks them and
// libjpeg holds them.
std::vector<std::uint64_t> mcu_blocks(const JpegFrame& frame) {
  int hmax = 1, vmax = 1;
  for (const auto& c : frame.components) hmax = std::max(hmax, c.h), vmax = std::max(vmax, c.v);
  const std::uint64_t mcus_x = (std::uint64_t{frame.width} + 8 * hmax - 1) / (8 * hmax);
  const std::uint64_t mcus_y = (std::uint64_t{frame.height} + 8 * vmax - 1) / (8 * vmax);
  std::vector<std::uint64_t> blocks;
  for (const auto& c : frame.components)
    blocks.push_back(times(times(mcus_x, static_cast<std::uint64_t>(std::max(c.h, 1))),
                           times(mcus_y, static_cast<std::uint64_t>(std::max(c.v, 1)))));
  return blocks;
}

}  // namespace

JpegScanCheck::JpegScanCheck(const JpegFrame& frame)
    : progressive_(frame.progressive),
      arithmetic_(frame.arithmetic),
      mcu_blocks_(mcu_blocks(frame)) {
  int hmax = 1, vmax = 1;
  for (const auto& c : frame.components) hmax = std::max(hmax, c.h), vmax = std::max(vmax, c.v);
  // A scan of one component walks that component's own blocks, as libjpeg sizes them.
  for (const auto& c : frame.components) {
    const auto across =
        (std::uint64_t{frame.width} * static_cast<std::uint64_t>(std::max(c.h, 1)) + 8 * hmax - 1) /
        (8 * static_cast<std::uint64_t>(hmax));
    const auto down = (std::uint64_t{frame.height} * static_cast<std::uint64_t>(std::max(c.v, 1)) +
                       8 * vmax - 1) /
                      (8 * static_cast<std::uint64_t>(vmax));
    own_blocks_.push_back(times(across, down));
  }
  std::array<int, 64> none;
  none.fill(-1);
  sent_.assign(frame.components.size(), none);
}

std::expected<JpegScanCost, JpegScanRefusal> JpegScanCheck::add(const JpegScan& scan) {
  ++scans_;
  if (scans_ > kMaxJpegScans)
    return std::unexpected(JpegScanRefusal{JpegScanRefusal::Kind::too_many_scans, scans_});
  if (progressive_) {
    if (auto refused = check_progression(scan)) return std::unexpected(*refused);
  }
  // A sequential scan decodes every coefficient of its blocks, whatever its header says. An
  // arithmetic-coded AC refinement first looks for the previous end of band, from Se down to
  // the DC, in every block.
  const int ss = std::clamp(scan.ss, 0, 63), se = std::clamp(scan.se, 0, 63);
  const bool walks_from_dc = arithmetic_ && ss > 0 && scan.ah > 0;
  const std::uint64_t walked = !progressive_ ? 64
                               : walks_from_dc
                                   ? static_cast<std::uint64_t>(se + 1)
                                   : static_cast<std::uint64_t>(std::max(se - ss + 1, 1));
  const auto& blocks = scan.count == 1 ? own_blocks_ : mcu_blocks_;
  JpegScanCost cost;
  for (int i = 0; i < scan.count; ++i) {
    const int c = scan.components[static_cast<std::size_t>(i)];
    if (c < 0 || static_cast<std::size_t>(c) >= blocks.size()) continue;
    const auto at = static_cast<std::size_t>(cost.count++);
    cost.components[at] = c;
    cost.work[at] = times(blocks[static_cast<std::size_t>(c)], kJpegBlockVisit + walked);
  }
  return cost;
}

JpegWorkBudget::JpegWorkBudget(const JpegFrame& picture)
    : JpegWorkBudget(picture.components.size()) {
  grant(picture);
}

JpegWorkBudget::JpegWorkBudget(std::size_t components)
    : share_(components, 0), spent_(components, 0) {}

void JpegWorkBudget::grant(const JpegFrame& frame, std::size_t first, std::uint64_t per_block) {
  const std::vector<std::uint64_t> blocks = mcu_blocks(frame);
  for (std::size_t c = 0; c < blocks.size(); ++c)
    if (first + c < share_.size()) grant(first + c, times(blocks[c], per_block));
}

void JpegWorkBudget::grant(std::size_t component, std::uint64_t work) {
  if (component < share_.size()) share_[component] = plus(share_[component], work);
}

bool JpegWorkBudget::charge(std::size_t component, std::uint64_t work) {
  if (component >= share_.size()) return false;
  spent_[component] = plus(spent_[component], work);
  return spent_[component] <= share_[component];
}

bool JpegWorkBudget::charge(const JpegScanCost& cost, std::size_t first) {
  bool within = true;
  for (int i = 0; i < cost.count; ++i) {
    const auto at = static_cast<std::size_t>(i);
    within = charge(first + static_cast<std::size_t>(cost.components[at]), cost.work[at]) && within;
  }
  return within;
}

std::optional<JpegScanRefusal> JpegFileCheck::add(const JpegScan& scan) {
  ++count_;
  auto cost = scans_.add(scan);
  if (!cost) return cost.error();
  if (!budget_.charge(*cost)) return JpegScanRefusal{JpegScanRefusal::Kind::too_much_work, count_};
  return std::nullopt;
}

// Each coefficient of a component gets one first scan (Ah 0), then refinements that each go one
// bit further (Ah the previous Al), and its AC band only after its DC. libjpeg warns of most
// breaches and decodes on; it takes a first scan of coefficients already sent in full without a
// word.
std::optional<JpegScanRefusal> JpegScanCheck::check_progression(const JpegScan& scan) {
  const int ss = std::clamp(scan.ss, 0, 63), se = std::clamp(scan.se, 0, 63);
  for (int i = 0; i < scan.count; ++i) {
    const int c = scan.components[static_cast<std::size_t>(i)];
    if (c < 0 || static_cast<std::size_t>(c) >= sent_.size()) continue;
    auto& sent = sent_[static_cast<std::size_t>(c)];
    auto refuse = [&](int k) {
      return JpegScanRefusal{JpegScanRefusal::Kind::invalid_progression, scans_, c, k};
    };
    if (ss > 0 && sent[0] < 0) return refuse(0);
    for (int k = ss; k <= se; ++k) {
      const int before = sent[static_cast<std::size_t>(k)];
      if (scan.ah == 0 ? before >= 0 : before != scan.ah) return refuse(k);
      sent[static_cast<std::size_t>(k)] = scan.al;
    }
  }
  return std::nullopt;
}

namespace {

constexpr std::uint8_t kSoi = 0xD8, kEoi = 0xD9, kSos = 0xDA;

// The frame of a start-of-frame segment libjpeg decodes (baseline, extended and progressive,
// Huffman or arithmetic); none for the others, which it refuses.
std::optional<JpegFrame> read_frame(std::uint8_t marker, std::span<const std::uint8_t> body) {
  if (marker != 0xC0 && marker != 0xC1 && marker != 0xC2 && marker != 0xC9 && marker != 0xCA)
    return std::nullopt;
  core::ByteReader r(body, 0);
  JpegFrame f;
  f.progressive = marker == 0xC2 || marker == 0xCA;
  f.arithmetic = marker == 0xC9 || marker == 0xCA;
  r.u8();  // sample precision
  f.height = r.u16();
  f.width = r.u16();
  const int n = r.u8();
  for (int i = 0; i < n && !r.failed(); ++i) {
    JpegFrame::Component c;
    c.id = r.u8();
    const int sampling = r.u8();
    c.h = sampling >> 4, c.v = sampling & 15;
    r.u8();  // quantisation table
    f.components.push_back(c);
  }
  if (r.failed() || n == 0) return std::nullopt;
  return f;
}

// A scan header, its components named by their index in the frame; none when libjpeg would
// refuse it.
std::optional<JpegScan> read_scan(const JpegFrame& frame, std::span<const std::uint8_t> body) {
  core::ByteReader r(body, 0);
  JpegScan s;
  s.count = r.u8();
  if (s.count < 1 || s.count > 4) return std::nullopt;
  for (int i = 0; i < s.count; ++i) {
    const int id = r.u8();
    r.u8();  // entropy tables
    const auto at = std::find_if(frame.components.begin(), frame.components.end(),
                                 [&](const JpegFrame::Component& c) { return c.id == id; });
    if (at == frame.components.end()) return std::nullopt;
    s.components[static_cast<std::size_t>(i)] = static_cast<int>(at - frame.components.begin());
  }
  s.ss = r.u8();
  s.se = r.u8();
  const int bits = r.u8();
  s.ah = bits >> 4, s.al = bits & 15;
  if (r.failed()) return std::nullopt;
  return s;
}

// Where the coded data from `pos` ends: at the first marker other than a restart marker (FF
// followed, after any fill bytes, by neither 00 nor D0..D7), as libjpeg's decoders stop.
std::size_t end_of_coded_data(std::span<const std::uint8_t> s, std::size_t pos) {
  while (pos < s.size()) {
    const void* ff = std::memchr(s.data() + pos, 0xFF, s.size() - pos);
    if (ff == nullptr) return s.size();
    const std::size_t at =
        static_cast<std::size_t>(static_cast<const std::uint8_t*>(ff) - s.data());
    std::size_t next = at + 1;
    while (next < s.size() && s[next] == 0xFF) ++next;
    if (next >= s.size()) return s.size();
    if (s[next] != 0x00 && (s[next] < 0xD0 || s[next] > 0xD7)) return at;
    pos = next + 1;
  }
  return s.size();
}

}  // namespace

JpegStreamScans walk_jpeg_stream(std::span<const std::uint8_t> s) {
  JpegStreamScans out;
  if (s.size() < 2 || s[0] != 0xFF || s[1] != kSoi) return out;
  std::optional<JpegScanCheck> check;
  std::optional<JpegFrame>& frame = out.frame;
  std::size_t pos = 2;
  for (;;) {
    // The next marker, past anything that is not one, as libjpeg looks for it.
    if (pos < s.size() && s[pos] != 0xFF) {
      const void* ff = std::memchr(s.data() + pos, 0xFF, s.size() - pos);
      pos = ff == nullptr
                ? s.size()
                : static_cast<std::size_t>(static_cast<const std::uint8_t*>(ff) - s.data());
    }
    while (pos < s.size() && s[pos] == 0xFF) ++pos;
    if (pos >= s.size()) return out;
    const std::uint8_t marker = s[pos++];
    if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;
    if (marker == kEoi || marker == kSoi) return out;
    if (s.size() - pos < 2) return out;
    const std::size_t length = (std::size_t{s[pos]} << 8) | s[pos + 1];
    if (length < 2 || length > s.size() - pos) return out;
    const auto body = s.subspan(pos + 2, length - 2);
    pos += length;
    if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
      if (frame) return out;  // a second frame: libjpeg stops
      frame = read_frame(marker, body);
      if (!frame) return out;
      check.emplace(*frame);
    } else if (marker == kSos) {
      if (!frame) return out;
      const auto scan = read_scan(*frame, body);
      if (!scan) return out;
      auto cost = check->add(*scan);
      if (!cost) {
        out.refused = cost.error();
        return out;
      }
      out.costs.push_back(*cost);
      pos = end_of_coded_data(s, pos);
    }
  }
}

}  // namespace avno::image
