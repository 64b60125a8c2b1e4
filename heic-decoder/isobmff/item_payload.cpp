/*
 * Gathers an item's scattered extents into one contiguous byte vector. The public extractors hand
 * the work to assemble, which refuses unsupported locations, picks one source (the input, the
 * reader or the idat), has check_extents validate the whole list against that source's length, and
 * only then reserves and copies in extent order. Failures travel inside as PayloadFailure and
 * as_error converts them at the public boundary. extract_uncompressed_payload also resolves the
 * primary item itself and collects its raw properties.
 */
#include "heic-decoder/isobmff/item_payload.h"

#include <limits>
#include <new>
#include <stdexcept>

namespace avno::isobmff {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

using PayloadFailure = std::variant<UnsupportedDataReferenceIndex, UnsupportedConstructionMethod, MissingIdatBox,
                                    MetaChildBoxes, ExtentOffsetOverflow, ExtentOutOfBounds, PayloadTooLarge,
                                    PayloadAllocationFailed>;

// A checked range: start already includes the base offset and counts from the beginning of the
// chosen source, and start + length neither overflows nor passes that source's end.
struct Extent {
  std::uint64_t start;
  std::uint64_t length;
};

// The payload of the first idat child of the meta box, or none; a header failure otherwise.
std::expected<std::optional<Bytes>, BoxHeaderError> find_idat(Bytes meta_payload, std::uint64_t offset) {
  auto children = read_child_boxes(meta_payload, offset);
  if (!children) return std::unexpected(children.error());
  const BoxRecord* idat = find_first_box(*children, FourCc::of("idat"));
  // Having no idat is a success holding an empty optional, so assemble can tell a missing box from
  // child headers that fail to parse.
  if (!idat) return std::optional<Bytes>{};
  return std::optional<Bytes>{idat->payload};
}

// Checks every extent against a source of `source_length` bytes and answers their positions.
std::expected<std::vector<Extent>, PayloadFailure> check_extents(const ItemLocation& loc, std::uint32_t item_id,
                                                                 std::uint64_t source_length,
                                                                 std::uint64_t& total) {
  std::vector<Extent> out;
  out.reserve(loc.extents.size());
  total = 0;
  for (const ItemExtent& e : loc.extents) {
    std::uint64_t start = 0, end = 0;
    // Both sums are tested for wraparound before the bounds check, since a wrapped end could look
    // small enough to pass. With base 100, offset 20 and length 30 the range is 120 to 150, and a
    // 150-byte source accepts it because end is exclusive.
    if (__builtin_add_overflow(loc.base_offset, e.extent_offset, &start) ||
        __builtin_add_overflow(start, e.extent_length, &end))
      return std::unexpected(ExtentOffsetOverflow{item_id, loc.base_offset, e.extent_offset, e.extent_length});
    if (end > source_length)
      return std::unexpected(
          ExtentOutOfBounds{item_id, loc.construction_method, start, e.extent_length, source_length});
    // When the sum itself overflows there is no true total to report, so the error carries kMax.
    if (__builtin_add_overflow(total, e.extent_length, &total)) return std::unexpected(PayloadTooLarge{item_id, kMax});
    out.push_back({start, e.extent_length});
  }
  // Extents may overlap, so each can fit while their sum does not: two 80-byte extents in a
  // 100-byte source total 160 and are refused. This caps the reservation in assemble at the source
  // length.
  if (total > source_length) return std::unexpected(PayloadTooLarge{item_id, total});
  return out;
}

// The shared assembly. `report_allocation` turns a failed reservation into an error instead of
// leaving it to the process's out-of-memory handling.
std::expected<std::vector<std::uint8_t>, PayloadFailure> assemble(Bytes input, ItemDataReader* reader,
                                                                  Bytes meta_payload, std::uint64_t meta_offset,
                                                                  const ItemLocation& loc, std::uint32_t item_id,
                                                                  std::optional<Bytes> idat,
                                                                  bool report_allocation) {
  if (loc.data_reference_index != 0)
    return std::unexpected(UnsupportedDataReferenceIndex{item_id, loc.data_reference_index});
  if (loc.construction_method > 1)
    return std::unexpected(UnsupportedConstructionMethod{item_id, loc.construction_method});
  const bool from_idat = loc.construction_method == 1;
  Bytes memory = input;
  std::uint64_t source_length = reader ? reader->length() : input.size();
  if (from_idat) {
    if (!idat) {
      auto found = find_idat(meta_payload, meta_offset);
      if (!found) return std::unexpected(MetaChildBoxes{found.error()});
      idat = *found;
    }
    if (!idat) return std::unexpected(MissingIdatBox{item_id});
    memory = *idat;
    source_length = idat->size();
  }
  std::uint64_t total = 0;
  auto extents = check_extents(loc, item_id, source_length, total);
  if (!extents) return std::unexpected(extents.error());

  std::vector<std::uint8_t> data;
  if (report_allocation) {
    try {
      // reserve throws length_error when total exceeds what a vector can hold and bad_alloc when
      // memory runs out; both become the same error.
      data.reserve(total);
    } catch (const std::bad_alloc&) {
      return std::unexpected(PayloadAllocationFailed{item_id, total});
    } catch (const std::length_error&) {
      return std::unexpected(PayloadAllocationFailed{item_id, total});
    }
  } else {
    data.reserve(total);
  }
  for (const Extent& e : *extents) {
    // idat bytes come from memory even when a reader was given, because extent starts are then
    // relative to the idat, not the file.
    if (from_idat || !reader) {
      const auto* from = memory.data() + e.start;
      data.insert(data.end(), from, from + e.length);
      continue;
    }
    // The vector grows first so the reader can write straight into its tail; the earlier reserve
    // covers the full total, so this does not reallocate.
    const std::size_t at = data.size();
    data.resize(at + e.length);
    // The range already passed check_extents, so false here means the read itself failed. It is
    // reported as out of bounds with method 0, the only one that reaches this branch.
    if (!reader->read_exact(e.start, std::span<std::uint8_t>(data).subspan(at))) {
      data.resize(at);
      return std::unexpected(ExtentOutOfBounds{item_id, 0, e.start, e.length, reader->length()});
    }
  }
  return data;
}

// The failure as a variant of E (E lacks PayloadAllocationFailed unless it can be raised).
template <class E>
E as_error(const PayloadFailure& f) {
  // visit instantiates the lambda for each alternative, so the choice must be made at compile
  // time: an error type without PayloadAllocationFailed would not compile otherwise.
  return std::visit(
      [](const auto& x) -> E {
        if constexpr (std::is_constructible_v<E, decltype(x)>)
          return E{x};
        else
          return E{PayloadTooLarge{x.item_id, x.length}};  // never reached: only raised on request
      },
      f);
}

}  // namespace

std::expected<PrimaryPayload, AvifPayloadError> extract_primary_payload(Bytes input, ItemDataReader* reader,
                                                                        Bytes meta_payload,
                                                                        std::uint64_t meta_payload_offset,
                                                                        const ItemLocation& location,
                                                                        std::uint32_t item_id) {
  auto data = assemble(input, reader, meta_payload, meta_payload_offset, location, item_id, std::nullopt, false);
  if (!data) return std::unexpected(as_error<AvifPayloadError>(data.error()));
  return PrimaryPayload{item_id, location.construction_method, std::move(*data)};
}

std::expected<ItemPayload, HeicPayloadError> extract_item_payload(Bytes input, ItemDataReader* reader,
                                                                  Bytes meta_payload,
                                                                  std::uint64_t meta_payload_offset,
                                                                  const ItemLocation& location,
                                                                  std::uint32_t item_id, std::optional<Bytes> idat) {
  auto data = assemble(input, reader, meta_payload, meta_payload_offset, location, item_id, idat, false);
  if (!data) return std::unexpected(as_error<HeicPayloadError>(data.error()));
  return ItemPayload{location.construction_method, std::move(*data)};
}

std::expected<UncompressedPayload, UncompressedPayloadError> extract_uncompressed_payload(Bytes input,
                                                                                          ItemDataReader* reader) {
  using E = UncompressedPayloadError;
  // Boxes are parsed from input even when a reader is given; the reader only supplies coded bytes,
  // so input must hold the meta box.
  auto located = parse_primary_item(input);
  if (!located) return std::unexpected(from_meta_search<E>(located.error()));
  const ResolvedPrimaryItem& p = located->meta.primary;
  if (!p.info.item_type) return std::unexpected(E{MissingPrimaryItemType{p.item_id}});
  if (*p.info.item_type != FourCc::of("unci"))
    return std::unexpected(E{UnexpectedPrimaryItemType{p.item_id, *p.info.item_type}});
  UncompressedPayload out;
  out.item_id = p.item_id;
  for (const AssociatedProperty& a : p.properties) {
    const BoxRecord& box = a.property;
    // Other property types give null and are skipped, while repeated boxes are all kept.
    auto* list = box.box_type == FourCc::of("icef")   ? &out.icef
                 : box.box_type == FourCc::of("cmpC") ? &out.cmpc
                                                      : nullptr;
    if (list) list->push_back(RawProperty{{box.payload.begin(), box.payload.end()}, box.offset});
  }
  auto data = assemble(input, reader, located->payload, located->payload_offset, p.location, p.item_id,
                       std::nullopt, true);
  if (!data) return std::unexpected(as_error<E>(data.error()));
  out.construction_method = p.location.construction_method;
  out.data = std::move(*data);
  return out;
}

}  // namespace avno::isobmff
