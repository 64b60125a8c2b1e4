// What the scans of one JPEG frame may cost, checked as each scan begins. libjpeg decodes every
// scan it is given, also one that repeats an earlier one, and a scan walks every block of its
// components however few bytes it holds (arithmetic coding needs a handful for a whole
// picture), so a file of a few kilobytes could hold a pool thread for half a minute. Encoders
// write a valid progression of about a dozen scans, and libjpeg's own script costs about half
// the work allowed here.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace avno::image {

// The most scans a frame may have; a photo has about a dozen.
inline constexpr int kMaxJpegScans = 200;
// The decoding work of a frame's scans, counted for each block a scan covers as the
// coefficients of its band plus kJpegBlockVisit for the visit itself (libjpeg walks a block's
// coefficients and the band's context per visit, also where the scan holds no data for it), may
// be at most this much per block of the frame: libjpeg's own progressive script costs 250 for a
// grey picture and less for a colour one, the heaviest scripts of other encoders about 320.
inline constexpr std::uint64_t kJpegBlockVisit = 10;
inline constexpr std::uint64_t kMaxJpegWorkPerBlock = 512;

// The frame header's part that the scans' work depends on.
struct JpegFrame {
  struct Component {
    int h = 1, v = 1;  // sampling factors
    int id = 0;        // as the scan headers name it
  };
  std::uint32_t width = 0, height = 0;
  bool progressive = false;
  std::vector<Component> components;
};

// One scan header: the indexes of its components in the frame, its band and its successive
// approximation bits (which a sequential scan does not use).
struct JpegScan {
  std::array<int, 4> components{};
  int count = 0;
  int ss = 0, se = 63, ah = 0, al = 0;
};

// Why a scan was refused.
struct JpegScanRefusal {
  enum class Kind { too_many_scans, invalid_progression, too_much_work };
  Kind kind = Kind::too_many_scans;
  int scan = 0;                        // 1 for the first scan
  int component = 0, coefficient = 0;  // of invalid_progression
};

// The refusal as a sentence about `subject` ("the file", "strip 3 of the TIFF file").
std::string describe(const JpegScanRefusal& refusal, std::string_view subject);

// The scans of one frame in the order they arrive. Not thread-safe; one per decode.
class JpegScanCheck {
 public:
  explicit JpegScanCheck(const JpegFrame& frame);

  // Takes the next scan, refusing it when it is one too many, when it sends a coefficient again
  // or out of the order of a valid progression (a first scan of bits already sent, a refinement
  // of bits not sent, the AC band before the DC), or when the scans so far would cost more
  // than the frame's budget. Components outside the frame are left to libjpeg, which refuses
  // them.
  std::optional<JpegScanRefusal> add(const JpegScan& scan);

 private:
  std::optional<JpegScanRefusal> check_progression(const JpegScan& scan);

  bool progressive_;
  std::vector<std::uint64_t> blocks_;      // of each component, whole MCUs
  std::vector<std::array<int, 64>> sent_;  // the last Al sent of each coefficient, -1 before any
  std::uint64_t budget_ = 0, work_ = 0;
  int scans_ = 0;
};

// Walks the markers of one JPEG stream as libjpeg reads them and checks its scans, for streams
// that reach libjpeg through another library (the strips of a TIFF file). None when the stream
// passes, and also when it cannot be walked to its end: libjpeg stops at what stopped the walk.
std::optional<JpegScanRefusal> check_jpeg_stream(std::span<const std::uint8_t> stream);

}  // namespace avno::image
