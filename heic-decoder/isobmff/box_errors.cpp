/*
 * Turns the box parser's error values into text and exposes the error nested inside them. Each
 * error type has a message for people, a debug_string that spells out its structure, and a source
 * that points to the inner error. Most of them hold a variant that message_of, debug_of and
 * source_of visit, telling plain leaf shapes from wrapped errors by whether a wrapper_name
 * overload exists. A wrapped error passes its message through unchanged, gains a name around its
 * debug text and becomes the source. The pointers in a source refer into the error itself, so that
 * error has to outlive them.
 */
#include "heic-decoder/isobmff/box_errors.h"

#include <fmt/format.h>

#include "heic-decoder/isobmff/item_tables.h"
#include "heic-decoder/isobmff/property_errors.h"

namespace avno::isobmff {
namespace {

// Joins several lambdas into one visitor. The using declaration puts their call operators into a
// single overload set; without it, a call would be ambiguous between the bases.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
// Deduces the list of bases from the braced lambdas, whose types cannot be written out.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// Quotes a string for debug output, with a backslash before quotes and backslashes: a"b becomes
// "a\"b". A null pointer gives an empty pair of quotes.
std::string quoted(const char* s) {
  std::string out = "\"";
  for (const char* p = s; p && *p; ++p) {
    if (*p == '"' || *p == '\\') out += '\\';
    out += *p;
  }
  return out + "\"";
}

// Spelling for messages, where the iloc text appends "_size": BaseOffset reads "base_offset_size".
// The switch has no default, so compilers can warn when an enumerator is added without a case.
const char* size_field_text(SizeField f) {
  switch (f) {
    case SizeField::Offset: return "offset";
    case SizeField::Length: return "length";
    case SizeField::BaseOffset: return "base_offset";
    case SizeField::Index: return "index";
  }
  // Reached only by a value that matches no enumerator.
  return "?";
}
// Spelling for debug output, which shows the enumerator's own name instead of the field name used
// in messages.
const char* size_field_name(SizeField f) {
  switch (f) {
    case SizeField::Offset: return "Offset";
    case SizeField::Length: return "Length";
    case SizeField::BaseOffset: return "BaseOffset";
    case SizeField::Index: return "Index";
  }
  return "?";
}

// --- debug renderings of the leaf shapes ------------------------------------------------------
std::string dbg(const UnexpectedBoxType& e) {
  // Doubled braces are fmt's escape for literal ones, so the text reads "UnexpectedBoxType {
  // offset: 8, actual: ... }". Debug texts render box types with to_debug, messages with to_text.
  return fmt::format("UnexpectedBoxType {{ offset: {}, actual: {} }}", e.offset, to_debug(e.actual));
}
std::string dbg(const UnsupportedVersion& e) {
  return fmt::format("UnsupportedVersion {{ offset: {}, version: {} }}", e.offset, e.version);
}
// The context is free text, so it is quoted here to keep it apart from the fields around it; the
// message form prints it bare.
std::string dbg(const PayloadTooSmall& e) {
  return fmt::format("PayloadTooSmall {{ offset: {}, context: {}, available: {}, required: {} }}",
                     e.offset, quoted(e.context), e.available, e.required);
}
std::string dbg(const TruncatedHeader& e) {
  return fmt::format("TruncatedHeader {{ offset: {}, available: {} }}", e.offset, e.available);
}
std::string dbg(const TruncatedLargeSize& e) {
  return fmt::format("TruncatedLargeSize {{ offset: {}, available: {} }}", e.offset, e.available);
}
std::string dbg(const TruncatedUuid& e) {
  return fmt::format("TruncatedUuid {{ offset: {}, available: {} }}", e.offset, e.available);
}
std::string dbg(const InvalidBoxSize& e) {
  return fmt::format("InvalidBoxSize {{ offset: {}, box_size: {}, header_size: {} }}", e.offset,
                     e.box_size, e.header_size);
}
std::string dbg(const BoxOutOfBounds& e) {
  return fmt::format("BoxOutOfBounds {{ offset: {}, box_size: {}, available: {} }}", e.offset,
                     e.box_size, e.available);
}
// The version is shown because it decides the required width: in pitm, item_ID takes 2 bytes in
// version 0 and 4 in version 1.
std::string dbg(const PayloadTooSmallForItemId& e) {
  return fmt::format(
      "PayloadTooSmallForItemId {{ offset: {}, version: {}, available: {}, required: {} }}",
      e.offset, e.version, e.available, e.required);
}
std::string dbg(const UnsupportedFieldSize& e) {
  return fmt::format("UnsupportedFieldSize {{ offset: {}, field: {}, size: {} }}", e.offset,
                     size_field_name(e.field), e.size);
}
std::string dbg(const ItemCountTooLarge& e) {
  return fmt::format("ItemCountTooLarge {{ offset: {}, item_count: {}, available: {} }}", e.offset,
                     e.item_count, e.available);
}
std::string dbg(const ExtentCountTooLarge& e) {
  return fmt::format("ExtentCountTooLarge {{ offset: {}, total_extents: {} }}", e.offset,
                     e.total_extents);
}
std::string dbg(const DeclaredEntryCountMismatch& e) {
  return fmt::format("DeclaredEntryCountMismatch {{ offset: {}, declared: {}, parsed: {} }}",
                     e.offset, e.declared, e.parsed);
}
std::string dbg(const UnexpectedEntryBoxType& e) {
  return fmt::format("UnexpectedEntryBoxType {{ offset: {}, actual: {} }}", e.offset,
                     to_debug(e.actual));
}
std::string dbg(const EntryCountTooLarge& e) {
  return fmt::format("EntryCountTooLarge {{ offset: {}, entry_count: {} }}", e.offset, e.entry_count);
}
std::string dbg(const EmptyReferenceList& e) {
  return fmt::format("EmptyReferenceList {{ offset: {}, reference_type: {} }}", e.offset,
                     to_debug(e.reference_type));
}
std::string dbg(const MissingRequiredBox& e) {
  return fmt::format("MissingRequiredBox {{ offset: {}, box_type: {} }}", e.offset, to_debug(e.box_type));
}
std::string dbg(const PrimaryItemMissingFromItemInfo& e) {
  return fmt::format("PrimaryItemMissingFromItemInfo {{ offset: {}, item_id: {} }}", e.offset, e.item_id);
}
std::string dbg(const PrimaryItemMissingFromLocations& e) {
  return fmt::format("PrimaryItemMissingFromLocations {{ offset: {}, item_id: {} }}", e.offset, e.item_id);
}
std::string dbg(const PropertyIndexOutOfRange& e) {
  return fmt::format(
      "PropertyIndexOutOfRange {{ offset: {}, item_id: {}, property_index: {}, available: {} }}",
      e.offset, e.item_id, e.property_index, e.available);
}

// --- messages of the shared shapes, which name their box --------------------------------------
std::string msg(const char* box, const UnexpectedBoxType& e) {
  // The same shape occurs in several boxes and does not record which one, so the caller passes the
  // box name. The debug form leaves the name out: an unsupported version reads the same there for
  // pitm and iloc.
  return fmt::format("expected {} box at offset {}, got box type {}", box, e.offset, to_text(e.actual));
}
std::string msg(const char* box, const UnsupportedVersion& e) {
  return fmt::format("{} box at offset {} has unsupported full box version {}", box, e.offset, e.version);
}
std::string msg(const char* box, const PayloadTooSmall& e) {
  return fmt::format("{} payload too small for {} at offset {} (available: {} bytes, required: {})",
                     box, e.context, e.offset, e.available, e.required);
}

}  // namespace

// --- BoxHeaderError ---------------------------------------------------------------------------
std::string message(const BoxHeaderError& e) {
  // Visited directly because this type's alternatives are all leaf shapes. An alternative without
  // a lambda here stops the build instead of producing an empty text.
  return std::visit(
      Overloaded{
          [](const TruncatedHeader& x) {
            return fmt::format("truncated BMFF box header at offset {} (available: {} bytes)", x.offset, x.available);
          },
          [](const TruncatedLargeSize& x) {
            return fmt::format("truncated BMFF large-size field at offset {} (available: {} bytes)", x.offset, x.available);
          },
          [](const TruncatedUuid& x) {
            return fmt::format("truncated BMFF uuid extended type at offset {} (available: {} bytes)", x.offset, x.available);
          },
          [](const InvalidBoxSize& x) {
            // Reports a box that claims to be shorter than its own header, for example "box size 4
            // < header size 8".
            return fmt::format("invalid BMFF box size at offset {}: box size {} < header size {}", x.offset, x.box_size, x.header_size);
          },
          [](const BoxOutOfBounds& x) {
            return fmt::format("BMFF box at offset {} exceeds parent range: size {}, available {}", x.offset, x.box_size, x.available);
          }},
      e.v);
}
std::string debug_string(const BoxHeaderError& e) {
  // Overload resolution picks the dbg for the held shape, so a new alternative needs its own dbg
  // overload above.
  return std::visit([](const auto& x) { return dbg(x); }, e.v);
}
// The end of a chain, with nothing nested. Empty braces select the variant's first alternative,
// which has to be monostate: a pointer type there would come out null and be dereferenced by
// message(ErrorSource).
ErrorSource source(const BoxHeaderError&) { return {}; }

// --- FullBoxError -----------------------------------------------------------------------------
std::string message(const FullBoxError& e) {
  return fmt::format("full box payload too small at offset {} (available: {} bytes)", e.offset, e.available);
}
std::string debug_string(const FullBoxError& e) {
  // Rendered under the name PayloadTooSmall, not the type's own name. It has no context or
  // required size, unlike the leaf shape of that name, and inside an outer error it reads
  // "FullBox(PayloadTooSmall { ... })".
  return fmt::format("PayloadTooSmall {{ offset: {}, available: {} }}", e.offset, e.available);
}
ErrorSource source(const FullBoxError&) { return {}; }

namespace {
// These overloads both name a nested error and mark its type as a wrapper. Only the pointer's type
// is used, never the object, and pointer parameters rule out a match through a converted
// temporary. The names are part of the debug text, so renaming one changes the output.
const char* wrapper_name(const FullBoxError*) { return "FullBox"; }
const char* wrapper_name(const InfeError*) { return "Entry"; }
const char* wrapper_name(const IpcoError*) { return "PropertyContainer"; }
const char* wrapper_name(const IpmaError*) { return "PropertyAssociation"; }
const char* wrapper_name(const PitmError*) { return "PrimaryItem"; }
const char* wrapper_name(const IlocError*) { return "ItemLocation"; }
const char* wrapper_name(const IinfError*) { return "ItemInfo"; }
const char* wrapper_name(const IprpError*) { return "ItemProperties"; }
const char* wrapper_name(const IrefError*) { return "ItemReference"; }
const char* wrapper_name(const BoxHeaderError*) { return "ChildBox"; }

// The overloads have to be declared above this point: they sit in an unnamed namespace, which
// argument-dependent lookup does not search later. A nested error type without an overload is
// taken for a leaf, and the build then fails for want of a matching leaf function.
template <class T>
concept Wrapped = requires(const T* p) { wrapper_name(p); };

// A wrapper's message is its inner error's; `leaf` gives the message of every other variant.
template <class E, class LeafMsg>
std::string message_of(const E& e, LeafMsg leaf) {
  // The explicit return type gives every alternative the same result type, as std::visit requires.
  return std::visit(
      [&](const auto& x) -> std::string {
        using T = std::decay_t<decltype(x)>;
        // The branch not taken is discarded at compile time, so callers pass lambdas for leaf
        // shapes only and need none for wrapped errors.
        if constexpr (Wrapped<T>)
          return message(x);
        else
          return leaf(x);
      },
      e.v);
}

// Builds nested text from the outside in. An outer error holding an IpcoError over a truncated
// header at offset 40 with 3 bytes left gives "PropertyContainer(ChildBox(TruncatedHeader {
// offset: 40, available: 3 }))".
template <class E>
std::string debug_of(const E& e) {
  return std::visit(
      [](const auto& x) -> std::string {
        using T = std::decay_t<decltype(x)>;
        if constexpr (Wrapped<T>)
          return fmt::format("{}({})", wrapper_name(&x), debug_string(x));
        else
          return dbg(x);
      },
      e.v);
}

// Goes one level down only; a caller follows a longer chain by asking the returned error for its
// own source.
template <class E>
ErrorSource source_of(const E& e) {
  return std::visit(
      [](const auto& x) -> ErrorSource {
        using T = std::decay_t<decltype(x)>;
        // The address is that of the alternative stored inside e, not of a copy. It stays valid
        // only while e lives and its variant keeps the same value, so calling this on a temporary
        // leaves a dangling pointer. Every wrapped type also needs a matching pointer alternative
        // in ErrorSource.
        if constexpr (Wrapped<T>)
          return ErrorSource(std::in_place_type<const T*>, &x);
        else
          return ErrorSource(std::in_place_type<std::monostate>);
      },
      e.v);
}
}  // namespace

// --- pitm -------------------------------------------------------------------------------------
std::string message(const PitmError& e) {
  return message_of(e, Overloaded{
      [](const UnsupportedVersion& x) { return msg("pitm", x); },
      [](const PayloadTooSmallForItemId& x) {
        // Has its own wording instead of msg because the shape names one field and the version
        // that sets its width.
        return fmt::format("pitm version {} item_ID field too small at offset {} (available: {} bytes, required: {})",
                           x.version, x.offset, x.available, x.required);
      }});
}
std::string debug_string(const PitmError& e) { return debug_of(e); }
ErrorSource source(const PitmError& e) { return source_of(e); }

// --- iloc -------------------------------------------------------------------------------------
std::string message(const IlocError& e) {
  return message_of(e, Overloaded{
      [](const UnexpectedBoxType& x) { return msg("iloc", x); },
      [](const UnsupportedVersion& x) { return msg("iloc", x); },
      [](const PayloadTooSmall& x) { return msg("iloc", x); },
      [](const UnsupportedFieldSize& x) {
        return fmt::format("iloc {}_size field has unsupported size {} at offset {}",
                           size_field_text(x.field), x.size, x.offset);
      },
      [](const ItemCountTooLarge& x) {
        // The available count is the payload left for the items, so the message shows why the
        // declared number was refused.
        return fmt::format("iloc box at offset {} declares {} items, which cannot fit in the remaining {} payload bytes",
                           x.offset, x.item_count, x.available);
      },
      [](const ExtentCountTooLarge& x) {
        // The limit comes from the constant, not from the error, so this text follows a change of
        // the limit while the debug text shows only the total.
        return fmt::format("iloc box at offset {} declares {} extents, exceeding the {}-extent limit",
                           x.offset, x.total_extents, kMaxIlocExtents);
      }});
}
std::string debug_string(const IlocError& e) { return debug_of(e); }
ErrorSource source(const IlocError& e) { return source_of(e); }

// --- infe / iinf ------------------------------------------------------------------------------
std::string message(const InfeError& e) {
  return message_of(e, Overloaded{[](const UnsupportedVersion& x) { return msg("infe", x); },
                                  [](const PayloadTooSmall& x) { return msg("infe", x); }});
}
std::string debug_string(const InfeError& e) { return debug_of(e); }
ErrorSource source(const InfeError& e) { return source_of(e); }

std::string message(const IinfError& e) {
  return message_of(e, Overloaded{
      [](const UnexpectedBoxType& x) { return msg("iinf", x); },
      [](const PayloadTooSmall& x) { return msg("iinf", x); },
      [](const DeclaredEntryCountMismatch& x) {
        return fmt::format("iinf declared {} item info entries but parsed {} entries at offset {}",
                           x.declared, x.parsed, x.offset);
      },
      [](const UnexpectedEntryBoxType& x) {
        // Concerns a child found inside iinf, whereas UnexpectedBoxType above means that the box
        // handed in was not an iinf at all. The offset here goes with the child's type.
        return fmt::format("expected infe child box in iinf at offset {}, got box type {}", x.offset,
                           to_text(x.actual));
      }});
}
std::string debug_string(const IinfError& e) { return debug_of(e); }
ErrorSource source(const IinfError& e) { return source_of(e); }

// --- ipco / ipma / iprp -----------------------------------------------------------------------
std::string message(const IpcoError& e) { return message(e.child_box); }
// IpcoError has a single member and no variant, so its three functions are written by hand. The
// prefix has to stay equal to wrapper_name for BoxHeaderError to keep debug texts uniform.
std::string debug_string(const IpcoError& e) { return "ChildBox(" + debug_string(e.child_box) + ")"; }
// The pointer's type selects the variant alternative, and the pointer refers into e, under the
// same lifetime rule as source_of.
ErrorSource source(const IpcoError& e) { return ErrorSource{&e.child_box}; }

std::string message(const IpmaError& e) {
  return message_of(e, Overloaded{
      [](const UnsupportedVersion& x) { return msg("ipma", x); },
      [](const PayloadTooSmall& x) { return msg("ipma", x); },
      [](const EntryCountTooLarge& x) {
        return fmt::format("ipma entry_count {} exceeds what the payload at offset {} can contain",
                           x.entry_count, x.offset);
      }});
}
std::string debug_string(const IpmaError& e) { return debug_of(e); }
ErrorSource source(const IpmaError& e) { return source_of(e); }

std::string message(const IprpError& e) {
  // One lambda is enough only while every other alternative is a wrapped error; a second leaf
  // shape would need its own lambda to compile.
  return message_of(e, Overloaded{[](const UnexpectedBoxType& x) { return msg("iprp", x); }});
}
std::string debug_string(const IprpError& e) { return debug_of(e); }
ErrorSource source(const IprpError& e) { return source_of(e); }

// --- iref -------------------------------------------------------------------------------------
std::string message(const IrefError& e) {
  return message_of(e, Overloaded{
      [](const UnexpectedBoxType& x) { return msg("iref", x); },
      [](const UnsupportedVersion& x) { return msg("iref", x); },
      [](const PayloadTooSmall& x) { return msg("iref", x); },
      [](const EmptyReferenceList& x) {
        // Names the type of the typed reference box inside iref, since iref itself can hold
        // several of them.
        return fmt::format("iref typed reference box {} has zero references at offset {}",
                           to_text(x.reference_type), x.offset);
      }});
}
std::string debug_string(const IrefError& e) { return debug_of(e); }
ErrorSource source(const IrefError& e) { return source_of(e); }

// --- meta children ----------------------------------------------------------------------------
std::string message(const ResolvePrimaryItemError& e) {
  // The lambdas cover conflicts between boxes, such as an item that pitm names but iinf or iloc
  // lacks. A failure inside one child box arrives as a wrapped error and keeps that box's own
  // message.
  return message_of(e, Overloaded{
      [](const MissingRequiredBox& x) {
        return fmt::format("required meta child box {} is missing at offset {}", to_text(x.box_type), x.offset);
      },
      [](const PrimaryItemMissingFromItemInfo& x) {
        return fmt::format("primary item_ID {} from pitm is missing in iinf at offset {}", x.item_id, x.offset);
      },
      [](const PrimaryItemMissingFromLocations& x) {
        return fmt::format("primary item_ID {} from pitm is missing in iloc at offset {}", x.item_id, x.offset);
      },
      [](const PropertyIndexOutOfRange& x) {
        // With index 5 for item 1 and 4 properties at offset 40, this reads "ipma property index 5
        // for item_ID 1 exceeds available ipco properties (4) at offset 40".
        return fmt::format("ipma property index {} for item_ID {} exceeds available ipco properties ({}) at offset {}",
                           x.property_index, x.item_id, x.available, x.offset);
      }});
}
std::string debug_string(const ResolvePrimaryItemError& e) { return debug_of(e); }
ErrorSource source(const ResolvePrimaryItemError& e) { return source_of(e); }

// --- the meta box header ---------------------------------------------------------------------
std::string message(const MetaBoxError& e) {
  return message_of(e, Overloaded{[](const UnsupportedVersion& x) {
    return fmt::format("meta box at offset {} has unsupported full box version {}", x.offset, x.version);
  }});
}
std::string debug_string(const MetaBoxError& e) { return debug_of(e); }
ErrorSource source(const MetaBoxError& e) { return source_of(e); }

// --- grid references --------------------------------------------------------------------------
std::string message(const MissingGridTileReferences& e) {
  // Identified by item alone, as this error's texts carry no file offset.
  return fmt::format("primary grid item_ID {} has no dimg tile references", e.item_id);
}
std::string debug_string(const MissingGridTileReferences& e) {
  return fmt::format("MissingGridTileReferences {{ item_id: {} }}", e.item_id);
}
ErrorSource source(const MissingGridTileReferences&) { return {}; }

// Gives the text of a source without the caller having to know its type; no source gives an empty
// string. A pointer is dereferenced unchecked, so it has to be non-null and its error still alive.
std::string message(const ErrorSource& s) {
  return std::visit(
      [](const auto& p) -> std::string {
        // The empty case is split off at compile time because monostate cannot be dereferenced.
        if constexpr (std::is_same_v<std::decay_t<decltype(p)>, std::monostate>)
          return {};
        else
          return message(*p);
      },
      s);
}

}  // namespace avno::isobmff
