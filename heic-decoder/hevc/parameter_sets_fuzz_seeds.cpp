// Writes the seed corpus of the parameter-set fuzz target into the folder given: x265 streams at
// a few settings (slice payloads cut after their headers, to keep seeds small) and crafted
// parameter sets no encoder writes. Built with the fuzz target; run it to refresh fuzz_seeds/.
//
//   avno_heic_hevc_fuzz_seeds heic-decoder/hevc/fuzz_seeds

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "heic-decoder/hevc/test_parameter_sets.h"
#include "heic-decoder/hevc/x265_streams.h"

namespace {

using namespace avno::hevc::testing;
using Bytes = std::vector<std::uint8_t>;

// Each unit of a length-prefixed stream, slice payloads cut to 48 bytes.
Bytes trim_slices(const Bytes& stream) {
  Bytes out;
  std::size_t off = 0;
  while (off + 4 <= stream.size()) {
    const std::uint32_t len = (std::uint32_t{stream[off]} << 24) | (stream[off + 1] << 16) | (stream[off + 2] << 8) | stream[off + 3];
    const std::uint8_t type = static_cast<std::uint8_t>(stream[off + 4] >> 1);
    // Types below 32 are slice data in HEVC; parameter sets and other units stay whole. 50 is the
    // 2-byte unit header plus 48 payload bytes, and a shorter slice keeps its own length.
    const std::uint32_t keep = type < 32 ? std::min<std::uint32_t>(len, 50) : len;
    // The prefix is rewritten with the kept length so that the result still splits into units: a
    // 1000-byte slice gets 00 00 00 32 in front of its 50 bytes, while off moves on by the full
    // 1000.
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(keep >> s));
    out.insert(out.end(), stream.begin() + off + 4, stream.begin() + off + 4 + keep);
    off += 4 + len;
  }
  return out;
}

void write(const std::filesystem::path& dir, const std::string& name, const Bytes& b) {
  std::ofstream(dir / name, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <seed folder>\n", argv[0]);
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  std::filesystem::create_directories(dir);
  const std::vector<X265Settings> settings = {
      {"x265-420-wpp", 128, 96, "i420", 8, {"--ctu 32"}},
      {"x265-444-12", 64, 64, "i444", 12, {"--scaling-list default"}},
      {"x265-422-10-hrd", 64, 64, "i422", 10, {"--hrd", "--vbv-bufsize 1000", "--vbv-maxrate 1000", "--range full"}},
      {"x265-400-tskip", 64, 64, "i400", 8, {"--tskip", "--cu-lossless", "--deblock -2:3"}},
  };
  const auto streams = encode_x265_all(settings);
  // Seeds are written in order, so a failed encode ends the run with the earlier ones already on
  // disk.
  for (std::size_t i = 0; i < settings.size(); ++i) {
    if (!streams[i].error.empty()) {
      std::fprintf(stderr, "%s\n", streams[i].error.c_str());
      return 1;
    }
    write(dir, settings[i].name, trim_slices(streams[i].stream));
  }
  SpsFields sps;
  sps.pcm = true;
  sps.num_short_term_ref_pic_sets = 2;
  sps.long_term_ref_pics_present = true;
  sps.num_long_term_ref_pics_sps = 2;
  // Extension present, range extension on, the seven other extension bits zero, then all nine
  // range flags set (0x1FF is nine ones).
  sps.extension = [](BitWriter& w) { w.flag(true).flag(true).bits(0, 7).bits(0x1FF, 9); };
  PpsFields pps;
  pps.tiles_enabled = true;
  pps.entropy_coding_sync_enabled = true;
  pps.slice_segment_header_extension_present = true;
  pps.extension = [](BitWriter& w) { w.flag(true).flag(true).bits(0, 7).flag(false).flag(false).ue(1).ue(2); };
  BitWriter slice;
  // The second flag is part of this header because unit type 21 is a random access picture (types
  // 16 to 23). Slice type 2 is intra.
  slice.flag(true).flag(false).ue(0).ue(2).bits(3, 8).flag(false).ue(1).ue(1).ue(0).flag(true).ue(0).flag(true);
  slice.flag(true).flag(true).se(1).flag(true).ue(0).ue(1).ue(3).bits(5, 4).ue(2).bits(0xABCD, 16).trailing();
  // The fuzz target parses a slice header only after it has accepted an SPS and a PPS, so both
  // must precede the slice.
  write(dir, "crafted-stream", length_prefixed({make_nal(32, vps_rbsp()), make_nal(33, sps_rbsp(sps)),
                                                make_nal(34, pps_rbsp(pps)), make_nal(21, slice.bytes())}));
  // A bare RBSP without unit header or length prefix, since the target also hands its whole input
  // to parse_sps.
  write(dir, "crafted-sps-rbsp", sps_rbsp(sps));
  return 0;
}
