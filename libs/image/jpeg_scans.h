// What the scans of a JPEG picture may cost, checked as each scan begins. libjpeg decodes every
// scan it is given, also one that repeats an earlier one, and a scan walks every block of its
// components however few bytes it holds (arithmetic coding needs a handful for a whole
// picture), so a file of a few kilobytes could hold a pool thread for half a minute. Encoders
// write a valid progression of about a dozen scans, and libjpeg's own script costs about half
// the work allowed here.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace avno::image {

// The most scans a frame may have; a photo has about a dozen.
inline constexpr int kMaxJpegScans = 200;
// The decoding work of a picture's scans, counted for each block a scan covers as the
// coefficients it walks there plus kJpegBlockVisit for the visit itself (libjpeg walks a block's
// coefficients and the band's context per visit, also where the scan holds no data for it), may
// be at most this much per block of each component: libjpeg's own progressive script costs 250
// for a grey picture and less for a colour one, the heaviest scripts of other encoders about 320.
inline constexpr std::uint64_t kJpegBlockVisit = 10;
inline constexpr std::uint64_t kMaxJpegWorkPerBlock = 512;
// What a sequential scan costs each block it covers: a baseline stream (a blank tile as TIFF
// writers write it) walks each block's coefficients once.
inline constexpr std::uint64_t kSequentialJpegWorkPerBlock = kJpegBlockVisit + 64;

// The frame header's part that the scans' work depends on.
struct JpegFrame {
  struct Component {
    int h = 1, v = 1;  // sampling factors
    int id = 0;        // as the scan headers name it
  };
  std::uint32_t width = 0, height = 0;
  bool progressive = false;
  bool arithmetic = false;
  std::vector<Component> components;
};

// One scan header: the indexes of its components in the frame, its band and its successive
// approximation bits (which a sequential scan does not use).
struct JpegScan {
  std::array<int, 4> components{};
  int count = 0;
  int ss = 0, se = 63, ah = 0, al = 0;
};

// What one scan costs each component of its frame that it covers.
struct JpegScanCost {
  std::array<int, 4> components{};
  std::array<std::uint64_t, 4> work{};
  int count = 0;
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

// The scans of one frame in the order they arrive: their progression and what each costs, as
// libjpeg walks the blocks (an interleaved scan every block of its components' MCUs, a scan of
// one component that component's own blocks). Not thread-safe; one per frame.
class JpegScanCheck {
 public:
  explicit JpegScanCheck(const JpegFrame& frame);

  // Takes the next scan, refusing it when it is one too many, or when it sends a coefficient
  // again or out of the order of a valid progression (a first scan of bits already sent, a
  // refinement of bits not sent, the AC band before the DC); otherwise answers its cost.
  // Components outside the frame are left to libjpeg, which refuses them.
  std::expected<JpegScanCost, JpegScanRefusal> add(const JpegScan& scan);

 private:
  std::optional<JpegScanRefusal> check_progression(const JpegScan& scan);

  bool progressive_, arithmetic_;
  std::vector<std::uint64_t> mcu_blocks_;  // of each component, whole MCUs
  std::vector<std::uint64_t> own_blocks_;  // of each component alone
  std::vector<std::array<int, 64>> sent_;  // the last Al sent of each coefficient, -1 before any
  int scans_ = 0;
};

// The work one picture's scans may cost: kMaxJpegWorkPerBlock for each block of each of its
// components (its MCUs'), so that scans of one component cannot spend the others' share. The
// scans of all the picture's frames are charged to it: one for a JPEG file, one a strip or tile
// for a TIFF file, whose frames grant their shares one by one.
class JpegWorkBudget {
 public:
  explicit JpegWorkBudget(const JpegFrame& picture);
  // A picture of `components` components with no share yet.
  explicit JpegWorkBudget(std::size_t components);

  // Adds the share of a frame whose components are the picture's from `first` on, `per_block`
  // for each block of each component (a component the picture lacks adds none).
  void grant(const JpegFrame& frame, std::size_t first = 0,
             std::uint64_t per_block = kMaxJpegWorkPerBlock);
  // Adds `work` to one component's share.
  void grant(std::size_t component, std::uint64_t work);

  // Charges a scan of a frame whose components are the picture's from `first` on; false once a
  // component has cost more than its share (a component the picture lacks has none).
  bool charge(const JpegScanCost& cost, std::size_t first = 0);
  // Charges one component of the picture.
  bool charge(std::size_t component, std::uint64_t work);

 private:
  std::vector<std::uint64_t> share_, spent_;
};

// One JPEG file's scans checked against its own frame's budget, as they begin; the refusal of
// the first scan refused.
class JpegFileCheck {
 public:
  explicit JpegFileCheck(const JpegFrame& frame) : scans_(frame), budget_(frame) {}
  std::optional<JpegScanRefusal> add(const JpegScan& scan);

 private:
  JpegScanCheck scans_;
  JpegWorkBudget budget_;
  int count_ = 0;
};

// The scans of one JPEG stream walked through its markers as libjpeg reads them, for streams
// that reach libjpeg through another library (the strips of a TIFF file): the cost of each scan
// in order, and the refusal of the scan that stopped the walk. No scans when the stream has no
// frame that libjpeg decodes; a stream that cannot be walked to its end keeps the scans before
// what stopped the walk, as libjpeg stops there.
struct JpegStreamScans {
  std::optional<JpegFrame> frame;  // the one libjpeg decodes
  std::vector<JpegScanCost> costs;
  std::optional<JpegScanRefusal> refused;
};
JpegStreamScans walk_jpeg_stream(std::span<const std::uint8_t> stream);

}  // namespace avno::image
