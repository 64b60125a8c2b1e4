/*
 * Turns a compressed item payload into plain bytes, with the output held to the size the declared
 * layout gives. Control enters at decompress_generic_payload, which parses the two properties,
 * settles the output budget and the unit list, and then runs the units in list order through
 * inflate_unit. That function pulls bytes from a zlib or Brotli reader behind one small interface
 * and appends them to a vector shared by the units, so the budget covers their sum. The order of
 * checks matters: the entry table is measured before it is read, and the unit count is limited
 * before a list is built from it. Without a cmpC property nothing is decoded and the caller gets a
 * view of its own payload.
 */
#include "heic-decoder/lib/generic_compression.h"

#include <brotli/decode.h>
#include <fmt/format.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>

namespace avno::heic {
namespace {

using E = UncompressedDecodeError;
using Bytes = std::span<const std::uint8_t>;

// Decompressed bytes of one unit into a caller's slice: how many were written, 0 at the end.
class UnitReader {
 public:
  virtual ~UnitReader() = default;
  // A read may return fewer bytes than `out` holds, and only 0 means the end, so callers loop
  // until they see it. `out` must not be empty, since a result of 0 would then look like the end
  // of the stream.
  virtual std::expected<std::size_t, std::string> read(std::span<std::uint8_t> out) = 0;
};

// Shared by both readers, so a cut stream reads the same in the error text whichever algorithm was
// used.
constexpr const char* kTruncated = "unexpected end of compressed data";

// RFC 1951 (raw) or RFC 1950 (zlib) through zlib's inflate.
class InflateReader final : public UnitReader {
 public:
  // Window bits of 15 make zlib expect its header and checksum trailer; the negative value selects
  // raw deflate with neither. The result is kept in status_ because a constructor cannot return
  // it, and the first read reports a failure. zlib's state points back to s_, so the object has to
  // stay at the address where it was initialised.
  InflateReader(Bytes in, bool raw) : rest_(in) { status_ = inflateInit2(&s_, raw ? -15 : 15); }
  ~InflateReader() override {
    // Only a successful inflateInit2 leaves state to release.
    if (status_ == Z_OK) inflateEnd(&s_);
  }
  // Fills `out` completely unless the stream ends or its input runs out. s_ carries the decoder
  // state and the unread input from one call to the next.
  std::expected<std::size_t, std::string> read(std::span<std::uint8_t> out) override {
    if (status_ != Z_OK) return std::unexpected(std::string(s_.msg != nullptr ? s_.msg : "inflate initialisation failed"));
    if (done_) return 0;
    s_.next_out = out.data();
    s_.avail_out = static_cast<uInt>(out.size());
    while (s_.avail_out != 0) {
      if (s_.avail_in == 0 && !rest_.empty()) {
        // avail_in is a 32-bit field on common platforms while the span can be longer, so the
        // input is handed over in pieces of at most UINT_MAX bytes.
        const std::size_t n = std::min<std::size_t>(rest_.size(), UINT_MAX);
        s_.next_in = const_cast<Bytef*>(rest_.data());  // inflate never writes its input
        s_.avail_in = static_cast<uInt>(n);
        rest_ = rest_.subspan(n);
      }
      const int r = inflate(&s_, Z_NO_FLUSH);
      if (r == Z_STREAM_END) {
        // Remembered so that later reads return 0 without calling inflate on a finished stream.
        done_ = true;
        break;
      }
      // Z_BUF_ERROR means that no progress was possible. With output space left and no input
      // remaining, that is a truncated stream; with input still in rest_, the next turn of the
      // loop refills and goes on.
      if (r == Z_BUF_ERROR && s_.avail_in == 0 && rest_.empty()) {
        if (s_.avail_out != out.size()) break;  // the truncation shows on the next read
        return std::unexpected(std::string(kTruncated));
      }
      // Z_NEED_DICT also ends here, as no preset dictionary is supplied. zError gives the text
      // when zlib set no message of its own.
      if (r != Z_OK && r != Z_BUF_ERROR)
        return std::unexpected(std::string(s_.msg != nullptr ? s_.msg : zError(r)));
    }
    return out.size() - s_.avail_out;
  }

 private:
  z_stream s_{};
  int status_ = Z_OK;
  Bytes rest_;
  bool done_ = false;
};

// RFC 7932 through libbrotli's streaming decoder.
class BrotliReader final : public UnitReader {
 public:
  explicit BrotliReader(Bytes in)
      : state_(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr)), next_(in.data()), avail_(in.size()) {}
  // One decoder call per read: it advances next_ and avail_ itself, so the following read resumes
  // where this one stopped. The whole unit was supplied at construction, so a request for more
  // input can only mean truncation. That is reported when nothing was written; otherwise the bytes
  // are delivered first and the next read reports it.
  std::expected<std::size_t, std::string> read(std::span<std::uint8_t> out) override {
    if (!state_) return std::unexpected(std::string("brotli decoder allocation failed"));
    if (done_) return 0;
    std::size_t avail_out = out.size();
    std::uint8_t* next_out = out.data();
    const BrotliDecoderResult r =
        BrotliDecoderDecompressStream(state_.get(), &avail_, &next_, &avail_out, &next_out, nullptr);
    const std::size_t written = out.size() - avail_out;
    if (r == BROTLI_DECODER_RESULT_SUCCESS) done_ = true;
    if (r == BROTLI_DECODER_RESULT_ERROR)
      return std::unexpected(std::string(BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state_.get()))));
    if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT && written == 0) return std::unexpected(std::string(kTruncated));
    return written;
  }

 private:
  struct Free {
    void operator()(BrotliDecoderState* s) const { BrotliDecoderDestroyInstance(s); }
  };
  std::unique_ptr<BrotliDecoderState, Free> state_;
  const std::uint8_t* next_;
  std::size_t avail_;
  bool done_ = false;
};

// Big-endian integer of `width` bytes, at most 8; the bytes 01 02 give 258. The caller guarantees
// that at + width lies within `b`. A width of 0 gives 0.
std::uint64_t read_be(Bytes b, std::size_t at, std::size_t width) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < width; ++i) v = (v << 8) | b[at + i];
  return v;
}

struct CmpcConfig {
  isobmff::FourCc compression_type;
  std::uint8_t unit_type = 0;
};

// Reads a version byte, three bytes that are skipped, the four-character type at 4 and the unit
// type at 8. Unit type 4 passes here and is refused by decompress_generic_payload, after the
// compression type has been checked.
std::expected<CmpcConfig, E> parse_cmpc(const isobmff::RawProperty& p) {
  const Bytes b = p.payload;
  if (b.size() < 9)
    return std::unexpected(E::invalid(
        fmt::format("cmpC payload too small at offset {} (available: {}, required: 9)", p.offset, b.size())));
  if (b[0] != 0)
    return std::unexpected(E::unsupported(fmt::format("unsupported cmpC full box version {} at offset {}", b[0], p.offset)));
  CmpcConfig c;
  std::copy_n(b.begin() + 4, 4, c.compression_type.bytes.begin());
  c.unit_type = b[8];
  if (c.unit_type >= 5)
    return std::unexpected(
        E::unsupported(fmt::format("unsupported cmpC compressed_unit_type {} at offset {}", c.unit_type, p.offset)));
  return c;
}

// The icef entries checked in place; the unit list is built only after the unit-count limit.
struct IcefEntries {
  // A view into the property's payload, which must outlive this object.
  Bytes entries;
  std::uint64_t count = 0;
  std::size_t offset_bytes = 0, size_bytes = 0;

  // Call only after `count` has been limited, because it reserves room for that many units.
  // Entries without an offset field are taken as packed back to back: sizes 10, 20 and 30 get
  // offsets 0, 10 and 30.
  std::vector<CompressedUnit> units() const {
    std::vector<CompressedUnit> out;
    out.reserve(count);
    std::uint64_t running = 0;
    for (std::size_t at = 0; out.size() < count;) {
      CompressedUnit u;
      u.offset = offset_bytes != 0 ? read_be(entries, at, offset_bytes) : running;
      u.size = read_be(entries, at + offset_bytes, size_bytes);
      at += offset_bytes + size_bytes;
      running += u.size;  // checked while parsing
      out.push_back(u);
    }
    return out;
  }
};

// Checks the header, then that the table fits, then that the sizes can be summed. Bytes after the
// last entry are ignored.
std::expected<IcefEntries, E> parse_icef(const isobmff::RawProperty& p) {
  static constexpr std::size_t kOffsetBits[] = {0, 16, 24, 32, 64};
  static constexpr std::size_t kSizeBits[] = {8, 16, 24, 32, 64};
  const Bytes b = p.payload;
  if (b.size() < 9)
    return std::unexpected(E::invalid(
        fmt::format("icef payload too small at offset {} (available: {}, required: 9)", p.offset, b.size())));
  if (b[0] != 0)
    return std::unexpected(E::unsupported(fmt::format("unsupported icef full box version {} at offset {}", b[0], p.offset)));
  // The top three bits hold the offset code, the next three the size code, and the low two are
  // ignored. For 0x6C both codes are 3, so an entry is a 4-byte offset followed by a 4-byte size.
  const unsigned offset_code = b[4] >> 5, size_code = (b[4] >> 2) & 7;
  if (offset_code > 4)
    return std::unexpected(E::invalid(fmt::format("unsupported icef unit_offset_code {} at offset {}", offset_code, p.offset)));
  if (size_code > 4)
    return std::unexpected(E::invalid(fmt::format("unsupported icef unit_size_code {} at offset {}", size_code, p.offset)));
  IcefEntries list;
  list.count = read_be(b, 5, 4);
  list.offset_bytes = kOffsetBits[offset_code] / 8;
  list.size_bytes = kSizeBits[size_code] / 8;
  const std::uint64_t needed = list.count * (list.offset_bytes + list.size_bytes);  // at most 2^32 x 16
  const std::uint64_t available = b.size() - 9;
  if (needed > available)
    return std::unexpected(E::invalid(fmt::format(
        "icef payload too small for {} unit entries at offset {} (available: {}, required: {})", list.count, p.offset,
        available, needed)));
  list.entries = b.subspan(9, needed);
  // The sum is tested even when offsets are explicit, so units() can add the sizes without a check
  // of its own.
  std::uint64_t running = 0;
  for (std::uint64_t i = 0; i < list.count; ++i) {
    // Skips the offset field to reach the size: with 4-byte offsets and 4-byte sizes, entry 2 has
    // its size at 2 x 8 + 4 = 20.
    const std::size_t at = i * (list.offset_bytes + list.size_bytes) + list.offset_bytes;
    if (__builtin_add_overflow(running, read_be(list.entries, at, list.size_bytes), &running))
      return std::unexpected(
          E::invalid(fmt::format("icef implied offset overflow while parsing unit {} at offset {}", i, p.offset)));
  }
  return list;
}

std::expected<GenericCompression, E> compression_of(const isobmff::FourCc& code) {
  if (code == isobmff::FourCc::of("brot")) return GenericCompression::Brotli;
  if (code == isobmff::FourCc::of("zlib")) return GenericCompression::Zlib;
  if (code == isobmff::FourCc::of("defl")) return GenericCompression::Deflate;
  return std::unexpected(E::unsupported(fmt::format(
      "unsupported cmpC compression_type {} for generic-compressed uncompressed (`unci`) payload",
      std::string(code.bytes.begin(), code.bytes.end()))));
}

// The output budget D: one tile as the layout places it, times the tile count.
std::expected<std::uint64_t, E> declared_layout_bytes(const UncompressedDecodeContext& layout) {
  auto tile = uncompressed_tile_byte_size(layout);
  if (!tile) return std::unexpected(tile.error());
  std::uint64_t tiles, total;
  // The builtins test the exact product against the 64-bit result, whatever the width of the
  // operands.
  if (__builtin_mul_overflow(layout.tiles.tile_columns, layout.tiles.tile_rows, &tiles) ||
      __builtin_mul_overflow(*tile, tiles, &total))
    return std::unexpected(E::invalid("uncompressed payload size overflow"));
  return total;
}

// Eight times the sample bytes, but at least 16 MiB and at most 1 GiB. The two rules meet at 2
// MiB, where 8 x 2 MiB is 16 MiB, and the cap takes over from 128 MiB of samples.
std::uint64_t layout_limit(std::uint64_t sample_bytes) {
  constexpr std::uint64_t kSmall = 2097152, kSmallLimit = 16777216, kCap = 1073741824;
  if (sample_bytes < kSmall) return kSmallLimit;
  std::uint64_t eight;
  if (__builtin_mul_overflow(sample_bytes, 8, &eight)) return kCap;
  return std::min(eight, kCap);
}

std::unique_ptr<UnitReader> open_reader(GenericCompression c, Bytes unit) {
  if (c == GenericCompression::Brotli) return std::make_unique<BrotliReader>(unit);
  return std::make_unique<InflateReader>(unit, c == GenericCompression::Deflate);
}

// One unit appended to `out`, which never grows past `budget` bytes.
std::expected<void, E> inflate_unit(GenericCompression c, Bytes unit, std::size_t index, std::uint64_t budget,
                                    std::vector<std::uint8_t>& out) {
  const char* name = algorithm_name(c);
  // Tested before a reader is opened, so that such a stream is reported as unsupported and not as
  // invalid data.
  if (c == GenericCompression::Brotli && !unit.empty() && (unit[0] & 0x7F) == 0x11)
    return std::unexpected(E::unsupported(
        fmt::format("brotli generic-compressed unit {} uses the unsupported large-window extension", index)));
  const std::unique_ptr<UnitReader> reader = open_reader(c, unit);
  auto failed = [&](const std::string& text) {
    return E::invalid(fmt::format("failed to decompress {} generic-compressed unit {}: {}", name, index, text));
  };
  // Skipped when earlier units have already used the whole budget; the probe after the loop then
  // decides whether this unit is empty.
  while (out.size() < budget) {
    const std::uint64_t step = std::min<std::uint64_t>(budget - out.size(), kGenericDecompressionStep);
    if (out.capacity() - out.size() < step) {
      // Doubles the capacity but stops at the budget. With a budget of 3000000 and a full capacity
      // of 1048576, the next reserve is 2097152 and the one after it 3000000.
      const std::uint64_t grown = std::max<std::uint64_t>(out.size() + step, std::min<std::uint64_t>(2 * out.capacity(), budget));
      try {
        out.reserve(grown);
      } catch (const std::bad_alloc&) {
        return std::unexpected(E::resource(
            fmt::format("{} generic-compressed unit {} output allocation of {} bytes failed", name, index, grown)));
      }
    }
    const std::size_t start = out.size();
    out.resize(start + step);  // within the capacity just reserved: cannot throw
    auto n = reader->read(std::span<std::uint8_t>(out).subspan(start));
    if (!n) return std::unexpected(failed(n.error()));
    // Drops the part of the step that was not filled, so out.size() counts only decoded bytes when
    // the loop tests it again.
    out.resize(start + *n);
    if (*n == 0) return {};
  }
  // The budget is used up, which is fine if the stream ends exactly here. Asking for one more byte
  // tells the two cases apart, and it also makes zlib read its checksum trailer, which a read that
  // stops at a full buffer may not have reached.
  std::uint8_t extra = 0;
  auto n = reader->read(std::span<std::uint8_t>(&extra, 1));
  if (!n) return std::unexpected(failed(n.error()));
  if (*n != 0)
    return std::unexpected(E::invalid(fmt::format(
        "{} generic-compressed unit {} decompresses to more than the {}-byte output budget, exceeding the limit across "
        "units",
        name, index, budget)));
  return {};
}

}  // namespace

const char* algorithm_name(GenericCompression c) {
  switch (c) {
    case GenericCompression::Deflate: return "deflate";
    case GenericCompression::Zlib: return "zlib";
    case GenericCompression::Brotli: return "brotli";
  }
  // Reached only by a value outside the three enumerators.
  return "deflate";
}

std::expected<GenericPayload, E> decompress_generic_payload(std::uint32_t item_id,
                                                            const GenericCompressionProperties& properties,
                                                            std::span<const std::uint8_t> payload,
                                                            const UncompressedDecodeContext& layout) {
  // Duplicates are refused before the test for a missing cmpC, so two icef properties are an error
  // even for an uncompressed payload.
  if (properties.cmpc.size() >= 2)
    return std::unexpected(E::invalid(fmt::format("primary item_ID {} has duplicate cmpC properties", item_id)));
  if (properties.icef.size() >= 2)
    return std::unexpected(E::invalid(fmt::format("primary item_ID {} has duplicate icef properties", item_id)));
  // The returned view borrows `payload`, so the caller has to keep those bytes alive.
  if (properties.cmpc.empty()) return GenericPayload{payload};
  auto cmpc = parse_cmpc(properties.cmpc.front());
  if (!cmpc) return std::unexpected(cmpc.error());
  std::optional<IcefEntries> icef;
  if (!properties.icef.empty()) {
    auto parsed = parse_icef(properties.icef.front());
    if (!parsed) return std::unexpected(parsed.error());
    icef = std::move(*parsed);
  }
  auto compression = compression_of(cmpc->compression_type);
  if (!compression) return std::unexpected(compression.error());
  if (cmpc->unit_type == 4)
    return std::unexpected(E::unsupported(
        "unsupported cmpC compressed_unit_type 4 (image-pixel) for generic-compressed uncompressed (`unci`) payload"));
  // Types 0 and 1 may come without icef, in which case the whole payload is one unit. Past these
  // checks the unit type has no further influence on decoding.
  if ((cmpc->unit_type == 2 || cmpc->unit_type == 3) && !icef)
    return std::unexpected(E::invalid(
        fmt::format("cmpC compressed_unit_type {} requires associated icef unit entries", cmpc->unit_type)));

  auto budget = declared_layout_bytes(layout);
  if (!budget) return std::unexpected(budget.error());
  auto sample_bits = uncompressed_sample_bit_count(layout);
  if (!sample_bits) return std::unexpected(sample_bits.error());
  // Rounded up to whole bytes without the overflow that adding 7 first could cause: 121 bits give
  // 16.
  const std::uint64_t sample_bytes = *sample_bits / 8 + (*sample_bits % 8 != 0);
  const std::uint64_t limit = layout_limit(sample_bytes);
  // Alignment padding can make a layout far larger than its samples, so the declared size is
  // compared with the sample size before any output memory is reserved.
  if (*budget > limit)
    return std::unexpected(E::resource(fmt::format(
        "generic-compressed layout declares {} bytes for {} bytes of samples, exceeding the {}-byte limit", *budget,
        sample_bytes, limit)));

  // A count of 0 is accepted and gives an empty owned buffer.
  const std::uint64_t unit_count = icef ? icef->count : 1;
  if (unit_count > kMaxGenericCompressedUnits)
    return std::unexpected(E::invalid(fmt::format(
        "generic-compressed payload declares {} units, exceeding the {}-unit limit", unit_count, kMaxGenericCompressedUnits)));
  const std::vector<CompressedUnit> units = icef ? icef->units() : std::vector<CompressedUnit>{{0, payload.size()}};

  std::vector<std::uint8_t> out;
  // Saturates instead of wrapping. The first reserve is four times the payload, at least 1 MiB and
  // never above the budget, so a 256-byte image reserves 256 bytes.
  const std::uint64_t four = payload.size() > UINT64_MAX / 4 ? UINT64_MAX : std::uint64_t{payload.size()} * 4;
  const std::uint64_t initial = std::min<std::uint64_t>(*budget, std::max<std::uint64_t>(four, 1048576));
  try {
    out.reserve(initial);
  } catch (const std::bad_alloc&) {
    return std::unexpected(E::resource(
        fmt::format("generic-compressed payload allocation of the {}-byte initial reserve failed", initial)));
  } catch (const std::length_error&) {
    return std::unexpected(E::resource(
        fmt::format("generic-compressed payload allocation of the {}-byte initial reserve failed", initial)));
  }
  for (std::size_t i = 0; i < units.size(); ++i) {
    const CompressedUnit& u = units[i];
    std::uint64_t end;
    // This must come before the size comparison: offset 2^64 - 1 with size 1 wraps to an end of 0,
    // which would pass it. Together the two tests meet the precondition of subspan.
    if (__builtin_add_overflow(u.offset, u.size, &end))
      return std::unexpected(E::invalid(fmt::format("generic-compressed unit {} range overflow for offset {} and size {}",
                                                    i, u.offset, u.size)));
    if (end > payload.size())
      return std::unexpected(E::invalid(fmt::format("generic-compressed unit {} range {}..{} exceeds payload size {}", i,
                                                    u.offset, end, payload.size())));
    auto ok = inflate_unit(*compression, payload.subspan(u.offset, u.size), i, *budget, out);
    if (!ok) return std::unexpected(ok.error());
  }
  return GenericPayload{std::move(out)};
}

}  // namespace avno::heic
