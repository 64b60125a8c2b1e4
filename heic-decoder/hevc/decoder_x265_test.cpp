// Whole pictures from x265 streams made at test time over the settings matrix decode bit for bit
// to the picture hash x265 writes, and to dec265's output.

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "heic-decoder/hevc/decoder.h"
#include "heic-decoder/hevc/test_picture_hash.h"
#include "heic-decoder/hevc/x265_streams.h"

namespace avno::hevc {
namespace {

using testing::X265Settings;

X265Settings with(std::string name, std::vector<std::string> args, std::string csp = "i420", int depth = 8,
                  std::uint32_t w = 200, std::uint32_t h = 136) {
  X265Settings s;
  s.name = std::move(name);
  s.csp = std::move(csp);
  s.depth = depth;
  s.width = w;
  s.height = h;
  s.args = std::move(args);
  s.args.push_back("--hash 1");
  return s;
}

// A coded scaling list in the text format x265 reads (every list of every size, 16x16 and 32x32
// with their DC values), written once per test binary and variant. Each list is its own uneven
// ramp and the inter 4x4 luma list is the flat default; with `copies`, the intra V lists repeat
// the intra U ones, which the encoder codes as references to them.
std::string scaling_list_file(bool copies) {
  auto write = [](bool copied) {
    const auto file = std::filesystem::temp_directory_path() /
                      ("avno-scaling-list-" + std::to_string(::getpid()) + (copied ? "-copies" : "") + ".txt");
    std::ofstream out(file);
    const char* sizes[] = {"4X4", "8X8", "16X16", "32X32"};
    const char* modes[] = {"INTRA", "INTER"};
    const char* components[] = {"LUMA", "CHROMAU", "CHROMAV"};
    for (int size = 0; size < 4; ++size) {
      const int n = size == 0 ? 4 : 8;
      for (int mode = 0; mode < 2; ++mode) {
        for (int c = 0; c < 3; ++c) {
          const int pattern = (copied && mode == 0 && c == 2) ? 1 : c;
          out << modes[mode] << sizes[size] << "_" << components[c] << " =\n";
          for (int y = 0; y < n; ++y) {
            for (int x = 0; x < n; ++x) {
              const int v = (size == 0 && mode == 1 && c == 0)
                                ? 16
                                : 6 + 3 * (x + y) + (x * 7 + y * 5 + size * 3 + mode * 2 + pattern) % 11;
              out << v << (x + 1 < n ? "," : "\n");
            }
          }
          if (size >= 2) {
            out << modes[mode] << sizes[size] << "_" << components[c] << "_DC =\n" << 9 + size * 4 + pattern << "\n";
          }
        }
      }
    }
    return file.string();
  };
  static const std::string own = write(false), copied = write(true);
  return copies ? copied : own;
}

// Whether the stream's parameter sets carry a scaling list other than the default one.
bool codes_its_own_scaling_list(const std::vector<std::uint8_t>& stream) {
  auto units = split_nal_units(stream);
  if (!units) return false;
  for (const NalUnit& u : *units) {
    std::optional<ScalingList> list;
    if (u.nal_unit_type == kNalSps)
      if (auto sps = parse_sps(u.payload); sps && sps->scaling_list_enabled_flag) list = sps->scaling_list;
    if (u.nal_unit_type == kNalPps)
      if (auto pps = parse_pps(u.payload); pps && pps->pps_scaling_list_data_present_flag) list = pps->scaling_list;
    if (list && *list != default_scaling_list()) return true;
  }
  return false;
}

// dec265 scales the 32x32 chroma blocks of 4:4:4 streams with other factors than a coded list
// gives them (x265's picture hash and this decoder agree there), so such streams are checked
// against their hash alone.
bool dec265_is_a_reference(const X265Settings& s) {
  return !(s.csp == "i444" && s.name.find("scaling-coded") != std::string::npos);
}

std::vector<X265Settings> matrix() {
  std::vector<X265Settings> m = {
      with("420-8", {}),
      with("420-8-no-wpp", {"--no-wpp"}),
      with("420-8-no-filters", {"--no-sao", "--no-deblock"}),
      with("420-8-no-sao", {"--no-sao"}),
      with("420-8-deblock-offsets-low", {"--no-sao", "--deblock=-6:-6"}),
      with("420-8-deblock-offsets-high", {"--deblock=6:6"}),
      with("420-8-selective-sao", {"--selective-sao", "2"}),
      with("420-8-sao-non-deblock", {"--sao-non-deblock"}),
      with("420-8-tskip", {"--tskip", "--rdoq-level", "0", "--crf", "18"}),
      with("420-8-tskip-rdoq", {"--tskip", "--rdoq-level", "2"}),
      with("420-8-lossless", {"--lossless"}),
      with("420-8-cu-lossless", {"--cu-lossless", "--crf", "30"}),
      with("420-8-aq", {"--aq-mode", "2", "--qg-size", "16", "--crf", "20"}),
      with("420-8-aq-qg8", {"--aq-mode", "3", "--qg-size", "8", "--ctu", "32", "--crf", "26"}),
      with("420-8-chroma-offsets", {"--cbqpoffs", "3", "--crqpoffs", "-2"}),
      with("420-8-scaling-default", {"--scaling-list", "default"}),
      with("420-8-scaling-coded", {"--scaling-list", scaling_list_file(false)}),
      with("420-8-scaling-coded-tskip", {"--scaling-list", scaling_list_file(false), "--tskip", "--crf", "20"}),
      with("422-10-scaling-coded", {"--scaling-list", scaling_list_file(false)}, "i422", 10),
      with("444-8-scaling-coded", {"--scaling-list", scaling_list_file(false), "--crf", "16"}, "i444"),
      with("420-8-no-signhide", {"--no-signhide"}),
      with("420-8-ctu16", {"--ctu", "16", "--crf", "16"}),
      with("420-8-ctu32-low-qp", {"--ctu", "32", "--qp", "4"}),
      with("420-8-one-ctb-wide", {"--ctu", "64"}, "i420", 8, 64, 256),
      with("420-8-slow", {"--preset", "slower", "--crf", "22"}),
      with("400-8", {}, "i400"),
      with("422-8", {}, "i422"),
      with("422-8-ctu32", {"--ctu", "32", "--no-wpp"}, "i422", 8, 208, 136),
      with("444-8", {}, "i444"),
      with("444-8-tskip", {"--tskip", "--crf", "18"}, "i444"),
      with("420-10", {}, "i420", 10),
      with("420-10-aq", {"--aq-mode", "2", "--cbqpoffs", "-4"}, "i420", 10),
      with("422-10", {}, "i422", 10),
      with("444-10-lossless", {"--cu-lossless", "--crf", "28"}, "i444", 10),
      with("400-10", {}, "i400", 10),
      with("420-12", {}, "i420", 12),
      with("444-12", {"--tskip"}, "i444", 12),
      with("422-12-low-qp", {"--qp", "2"}, "i422", 12),
      with("420-8-hash-crc", {"--hash", "2"}),
      with("420-10-hash-checksum", {"--hash", "3"}, "i420", 10),
  };
  return m;
}

void expect_bit_exact(const std::vector<X265Settings>& settings) {
  const auto encoded = testing::encode_x265_all(settings);
  for (std::size_t i = 0; i < settings.size(); ++i) {
    SCOPED_TRACE(settings[i].name);
    ASSERT_TRUE(encoded[i].error.empty()) << encoded[i].error;
    const auto& stream = encoded[i].stream;
    if (settings[i].name.find("scaling-coded") != std::string::npos) {
      EXPECT_TRUE(codes_its_own_scaling_list(stream)) << "x265 left the scaling list out";
    }
    auto expected = testing::find_picture_hash(stream);
    ASSERT_TRUE(expected.has_value()) << "no picture hash in the stream";
    auto picture = decode_hevc_picture(stream);
    ASSERT_TRUE(picture) << message(picture.error());
    EXPECT_EQ(picture->bit_depth, settings[i].depth);
    const auto got = testing::hash_picture(*picture, expected->hash_type);
    ASSERT_EQ(got.planes.size(), expected->planes.size());
    for (std::size_t c = 0; c < got.planes.size(); ++c) EXPECT_EQ(got.planes[c], expected->planes[c]) << "plane " << c;
    if (!dec265_is_a_reference(settings[i])) continue;
    const auto oracle = testing::decode_with_dec265(stream, settings[i].depth);
    ASSERT_TRUE(oracle.has_value()) << "dec265 failed";
    const auto ours = testing::cropped_samples(*picture);
    if (picture->chroma_layout == ChromaLayout::Yuv400) {
      ASSERT_GE(oracle->size(), ours.size());
      EXPECT_TRUE(std::equal(ours.begin(), ours.end(), oracle->begin())) << "luma differs from dec265";
    } else {
      EXPECT_TRUE(ours == *oracle) << "differs from dec265";
    }
  }
}

TEST(DecodeX265, EveryStreamMatchesItsPictureHashAndDec265) { expect_bit_exact(matrix()); }

// Lists coded as references to earlier lists. x265's own reconstruction of the copied V plane
// does not follow what it signals (its picture hash disagrees with dec265 and this decoder on that
// plane), so dec265 alone is the reference here, on layouts without 32x32 chroma blocks.
TEST(DecodeX265, ScalingListsCodedAsCopiesMatchDec265) {
  const std::vector<X265Settings> settings = {
      with("420-8-scaling-copies", {"--scaling-list", scaling_list_file(true)}),
      with("422-10-scaling-copies", {"--scaling-list", scaling_list_file(true), "--crf", "16"}, "i422", 10),
  };
  const auto encoded = testing::encode_x265_all(settings);
  for (std::size_t i = 0; i < settings.size(); ++i) {
    SCOPED_TRACE(settings[i].name);
    ASSERT_TRUE(encoded[i].error.empty()) << encoded[i].error;
    EXPECT_TRUE(codes_its_own_scaling_list(encoded[i].stream));
    auto picture = decode_hevc_picture(encoded[i].stream);
    ASSERT_TRUE(picture) << message(picture.error());
    const auto oracle = testing::decode_with_dec265(encoded[i].stream, settings[i].depth);
    ASSERT_TRUE(oracle.has_value()) << "dec265 failed";
    EXPECT_TRUE(testing::cropped_samples(*picture) == *oracle) << "differs from dec265";
  }
}

}  // namespace
}  // namespace avno::hevc
