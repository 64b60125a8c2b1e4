#pragma once
// Failures of the box header reader and the meta box item tables. Every value is plain data
// (integers, four-character codes, static texts); a wrapper holds its inner error by value, and
// its message is exactly the inner one, so callers see the innermost text.
//
// For each error type E below:
//   message(E)      the one-line user text;
//   debug_string(E) "Variant { field: value, ... }" or "Wrapper(inner)";
//   source(E)       the wrapped error, or monostate for a leaf.

#include <cstdint>
#include <string>
#include <variant>

#include "heic-decoder/isobmff/four_cc.h"

namespace avno::isobmff {

// --- shapes shared by several boxes ---------------------------------------------------------
struct UnexpectedBoxType { std::uint64_t offset; FourCc actual; };
struct UnsupportedVersion { std::uint64_t offset; std::uint8_t version; };
struct PayloadTooSmall { std::uint64_t offset; const char* context; std::uint64_t available; std::uint64_t required; };

// --- box header -------------------------------------------------------------------------------
struct TruncatedHeader { std::uint64_t offset; std::uint64_t available; };
struct TruncatedLargeSize { std::uint64_t offset; std::uint64_t available; };
struct TruncatedUuid { std::uint64_t offset; std::uint64_t available; };
struct InvalidBoxSize { std::uint64_t offset; std::uint64_t box_size; std::uint8_t header_size; };
struct BoxOutOfBounds { std::uint64_t offset; std::uint64_t box_size; std::uint64_t available; };
struct BoxHeaderError {
  std::variant<TruncatedHeader, TruncatedLargeSize, TruncatedUuid, InvalidBoxSize, BoxOutOfBounds> v;
};

// The one full-box failure: fewer than four payload bytes for version and flags.
struct FullBoxError { std::uint64_t offset; std::uint64_t available; };

// --- pitm -------------------------------------------------------------------------------------
struct PayloadTooSmallForItemId { std::uint64_t offset; std::uint8_t version; std::uint64_t available; std::uint64_t required; };
struct PitmError { std::variant<FullBoxError, UnsupportedVersion, PayloadTooSmallForItemId> v; };

// --- iloc -------------------------------------------------------------------------------------
enum class SizeField : std::uint8_t { Offset, Length, BaseOffset, Index };
struct UnsupportedFieldSize { std::uint64_t offset; SizeField field; std::uint8_t size; };
struct ItemCountTooLarge { std::uint64_t offset; std::uint32_t item_count; std::uint64_t available; };
struct ExtentCountTooLarge { std::uint64_t offset; std::uint64_t total_extents; };
struct IlocError {
  std::variant<UnexpectedBoxType, FullBoxError, UnsupportedVersion, UnsupportedFieldSize,
               PayloadTooSmall, ItemCountTooLarge, ExtentCountTooLarge> v;
};

// --- infe / iinf --------------------------------------------------------------------------------
struct InfeError { std::variant<FullBoxError, UnsupportedVersion, PayloadTooSmall> v; };
struct DeclaredEntryCountMismatch { std::uint64_t offset; std::uint32_t declared; std::uint64_t parsed; };
struct UnexpectedEntryBoxType { std::uint64_t offset; FourCc actual; };
struct IinfError {
  std::variant<UnexpectedBoxType, FullBoxError, PayloadTooSmall, BoxHeaderError,
               DeclaredEntryCountMismatch, UnexpectedEntryBoxType, InfeError> v;
};

// --- ipco / ipma / iprp ---------------------------------------------------------------------
struct IpcoError { BoxHeaderError child_box; };  // its one variant, ChildBox
struct EntryCountTooLarge { std::uint64_t offset; std::uint32_t entry_count; };
struct IpmaError { std::variant<FullBoxError, UnsupportedVersion, PayloadTooSmall, EntryCountTooLarge> v; };
struct IprpError { std::variant<UnexpectedBoxType, BoxHeaderError, IpcoError, IpmaError> v; };

// --- iref -------------------------------------------------------------------------------------
struct EmptyReferenceList { std::uint64_t offset; FourCc reference_type; };
struct IrefError {
  std::variant<UnexpectedBoxType, FullBoxError, UnsupportedVersion, BoxHeaderError,
               PayloadTooSmall, EmptyReferenceList> v;
};

// --- the meta box's children resolved into the primary item -------------------------------------
struct MissingRequiredBox { std::uint64_t offset; FourCc box_type; };
struct PrimaryItemMissingFromItemInfo { std::uint64_t offset; std::uint32_t item_id; };
struct PrimaryItemMissingFromLocations { std::uint64_t offset; std::uint32_t item_id; };
struct PropertyIndexOutOfRange { std::uint64_t offset; std::uint32_t item_id; std::uint16_t property_index; std::uint64_t available; };
struct ResolvePrimaryItemError {
  std::variant<BoxHeaderError, MissingRequiredBox, PitmError, IlocError, IinfError, IprpError,
               IrefError, PrimaryItemMissingFromItemInfo, PrimaryItemMissingFromLocations,
               PropertyIndexOutOfRange> v;
};

// The header of the top-level meta box itself.
struct MetaBoxError { std::variant<FullBoxError, UnsupportedVersion> v; };

// A grid item without "dimg" references (one variant of the grid payload failures).
struct MissingGridTileReferences { std::uint32_t item_id; };

// Property errors (property_errors.h), named here so that a source can point at them.
struct Av1cError;
struct ClapError;
struct ColrError;
struct HvccError;
struct IspeError;
struct CmpdError;
struct UnccError;
struct PixiError;
struct IrotError;
struct ImirError;

// The wrapped error of a wrapper variant.
using ErrorSource = std::variant<std::monostate, const BoxHeaderError*, const FullBoxError*,
                                 const PitmError*, const IlocError*, const IinfError*,
                                 const InfeError*, const IprpError*, const IpcoError*,
                                 const IpmaError*, const IrefError*, const MetaBoxError*,
                                 const ResolvePrimaryItemError*, const Av1cError*, const ClapError*,
                                 const ColrError*, const HvccError*, const IspeError*,
                                 const CmpdError*, const UnccError*, const PixiError*,
                                 const IrotError*, const ImirError*>;

#define AVNO_ISOBMFF_ERROR_OPS(E)        \
  std::string message(const E& e);       \
  std::string debug_string(const E& e);  \
  ErrorSource source(const E& e);

AVNO_ISOBMFF_ERROR_OPS(BoxHeaderError)
AVNO_ISOBMFF_ERROR_OPS(FullBoxError)
AVNO_ISOBMFF_ERROR_OPS(PitmError)
AVNO_ISOBMFF_ERROR_OPS(IlocError)
AVNO_ISOBMFF_ERROR_OPS(InfeError)
AVNO_ISOBMFF_ERROR_OPS(IinfError)
AVNO_ISOBMFF_ERROR_OPS(IpcoError)
AVNO_ISOBMFF_ERROR_OPS(IpmaError)
AVNO_ISOBMFF_ERROR_OPS(IprpError)
AVNO_ISOBMFF_ERROR_OPS(IrefError)
AVNO_ISOBMFF_ERROR_OPS(ResolvePrimaryItemError)
AVNO_ISOBMFF_ERROR_OPS(MetaBoxError)
AVNO_ISOBMFF_ERROR_OPS(MissingGridTileReferences)
AVNO_ISOBMFF_ERROR_OPS(Av1cError)
AVNO_ISOBMFF_ERROR_OPS(ClapError)
AVNO_ISOBMFF_ERROR_OPS(ColrError)
AVNO_ISOBMFF_ERROR_OPS(HvccError)
AVNO_ISOBMFF_ERROR_OPS(IspeError)
AVNO_ISOBMFF_ERROR_OPS(CmpdError)
AVNO_ISOBMFF_ERROR_OPS(UnccError)
AVNO_ISOBMFF_ERROR_OPS(PixiError)
AVNO_ISOBMFF_ERROR_OPS(IrotError)
AVNO_ISOBMFF_ERROR_OPS(ImirError)
#undef AVNO_ISOBMFF_ERROR_OPS

// The message of whatever a source points at (empty for monostate).
std::string message(const ErrorSource& s);

}  // namespace avno::isobmff
