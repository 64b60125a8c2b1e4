/*
 * Checks the decoder against an encoder that performs the same interval arithmetic in the opposite
 * direction. The round-trip tests encode known bins, decode the resulting bytes and compare the
 * values, so a slip in the arithmetic or in byte loading shows up as a wrong bin. Both sides read
 * the same range and successor tables, so these tests exercise the arithmetic rather than the
 * table contents. The other tests pin down short input, reading past the end, restarts and context
 * set-up.
 */
#include "heic-decoder/hevc/cabac.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace avno::hevc {
namespace {

// Test-only: the standard's arithmetic encoding process (EncodeDecision, EncodeBypass,
// EncodeTerminate with EncodeFlush, RenormE and PutBit), writing into a byte buffer.
class ReferenceEncoder {
 public:
  explicit ReferenceEncoder(const ContextTable& contexts) : contexts_(contexts) {}

  void decision(int slot, int bin) {
    std::uint8_t& s = contexts_[slot];
    const std::uint32_t lps = kRangeTabLps[s >> 1][(range_ >> 6) & 3];
    range_ -= lps;
    // The less probable symbol takes the upper part of the interval, so low_ moves up by the
    // remaining range; the decoder's matching case is value_ >= range_ << 7.
    if (bin != (s & 1)) {
      low_ += range_;
      range_ = lps;
      s = kNextStateLps[s];
    } else {
      s = kNextStateMps[s];
    }
    renorm();
  }
  void bypass(int bin) {
    low_ <<= 1;
    if (bin) low_ += range_;
    // low_ was doubled first, so the limits are twice those in renorm: 1024 and 512 instead of 512
    // and 256.
    if (low_ >= 1024) {
      put_bit(1);
      low_ -= 1024;
    } else if (low_ < 512) {
      put_bit(0);
    } else {
      low_ -= 512;
      ++outstanding_;
    }
  }
  void terminate(int bin) {
    range_ -= 2;
    if (bin) {
      low_ += range_;
      // A range of 2 makes renorm shift seven times, pushing out the settled part of low_ before
      // the last bits are flushed. The final bit written is forced to 1.
      range_ = 2;
      renorm();
      put_bit((low_ >> 9) & 1);
      write(((low_ >> 7) & 3) | 1, 2);
    } else {
      renorm();
    }
  }
  std::vector<std::uint8_t> bytes() const { return bytes_; }

 private:
  void renorm() {
    while (range_ < 256) {
      if (low_ < 256) {
        put_bit(0);
      } else if (low_ >= 512) {
        low_ -= 512;
        put_bit(1);
      } else {
        // The interval straddles the midpoint, so this bit is not known yet. It is only counted,
        // and put_bit writes it later as the inverse of the next settled bit.
        low_ -= 256;
        ++outstanding_;
      }
      range_ <<= 1;
      low_ <<= 1;
    }
  }
  void put_bit(int b) {
    // The first bit is dropped because low_ is 10 bits wide while the decoder starts from a 9-bit
    // offset.
    if (first_) {
      first_ = false;
    } else {
      write(b, 1);
    }
    // With two bits outstanding, b = 1 writes 1 0 0 and b = 0 writes 0 1 1.
    for (; outstanding_ > 0; --outstanding_) write(1 - b, 1);
  }
  void write(std::uint32_t v, int n) {
    for (int i = n - 1; i >= 0; --i) {
      if (used_ == 0) bytes_.push_back(0);
      if ((v >> i) & 1) bytes_.back() |= static_cast<std::uint8_t>(0x80 >> used_);
      used_ = (used_ + 1) % 8;
    }
  }
  ContextTable contexts_;
  std::uint32_t low_ = 0, range_ = 510;
  int outstanding_ = 0;
  bool first_ = true;
  std::vector<std::uint8_t> bytes_;
  int used_ = 0;
};

struct Bin {
  enum Kind { Decision, Bypass, Terminate } kind;
  int slot;
  int value;
};

TEST(Cabac, DecodesWhatTheReferenceEncoderWrote) {
  std::mt19937 rng(5);
  for (int round = 0; round < 50; ++round) {
    const int qp = static_cast<int>(rng() % 52);
    const std::vector<std::uint8_t> two = {0, 0};
    // Serves only to compute the encoder's initial contexts; two bytes are the least that start
    // accepts.
    auto seed = CabacDecoder::start(two);
    ASSERT_TRUE(seed);
    seed->init_contexts(qp);
    std::vector<Bin> bins;
    for (int i = 0; i < 3000; ++i) {
      const int r = static_cast<int>(rng() % 100);
      const int slot = static_cast<int>(rng() % 8) * 20;  // a few slots, so states move far
      const int skewed = (rng() % 10) < 8 ? 0 : 1;        // mostly one value per slot
      if (r < 70) bins.push_back({Bin::Decision, slot, (slot / 20 % 2) ^ skewed});
      else if (r < 98) bins.push_back({Bin::Bypass, 0, static_cast<int>(rng() & 1)});
      else bins.push_back({Bin::Terminate, 0, 0});
    }
    // The closing 1 flushes the encoder; without it the last bins could remain in low_ and never
    // reach the buffer.
    bins.push_back({Bin::Terminate, 0, 1});
    ReferenceEncoder enc(seed->contexts());
    for (const Bin& b : bins) {
      if (b.kind == Bin::Decision) enc.decision(b.slot, b.value);
      else if (b.kind == Bin::Bypass) enc.bypass(b.value);
      else enc.terminate(b.value);
    }
    const auto data = enc.bytes();
    auto dec = CabacDecoder::start(data);
    ASSERT_TRUE(dec);
    dec->init_contexts(qp);
    for (std::size_t i = 0; i < bins.size(); ++i) {
      const Bin& b = bins[i];
      int got;
      if (b.kind == Bin::Decision) got = dec->decode_decision(b.slot);
      else if (b.kind == Bin::Bypass) got = dec->decode_bypass();
      else got = dec->decode_terminate();
      ASSERT_EQ(got, b.value) << "round " << round << " bin " << i;
    }
    EXPECT_LE(dec->position(), data.size());
  }
}

TEST(Cabac, BypassRunsReadMostSignificantFirst) {
  ReferenceEncoder enc(ContextTable{});
  const std::uint32_t values[] = {0x5A5A5A5Au & 0x7FFFFFFF, 0, 1, 0x1234};
  const int widths[] = {31, 5, 1, 16};
  for (int k = 0; k < 4; ++k)
    for (int i = widths[k] - 1; i >= 0; --i) enc.bypass((values[k] >> i) & 1);
  enc.terminate(1);
  const auto data = enc.bytes();  // the decoder borrows its data
  auto dec = CabacDecoder::start(data);
  ASSERT_TRUE(dec);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(dec->decode_bypass_bits(widths[k]), values[k]);
  // A width of 0 consumes nothing, so the terminate bin below still decodes.
  EXPECT_EQ(dec->decode_bypass_bits(0), 0u);
  EXPECT_EQ(dec->decode_terminate(), 1);
}

TEST(Cabac, StartRestartAndReadingPastTheEnd) {
  for (std::size_t n : {0u, 1u}) {
    auto r = CabacDecoder::start(std::vector<std::uint8_t>(n, 0xFF));
    ASSERT_FALSE(r);
    EXPECT_EQ(message(r.error()), "CABAC error: data too short");
  }
  const std::vector<std::uint8_t> data = {0x12, 0x34, 0x56};
  auto d = CabacDecoder::start(data);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->position(), 2u);
  d->init_contexts(30);
  for (int i = 0; i < 2000; ++i) d->decode_decision(kCtxSigCoeffFlag);  // far past the end: zeros
  d->decode_bypass_bits(31);
  // One byte was left to load after start; from then on the position stays at the data length and
  // only the past-end count grows.
  EXPECT_EQ(d->position(), 3u);
  EXPECT_GT(d->bytes_past_end(), 0u);
  d->restart_at(3);  // an entry point equal to the data length is accepted
  EXPECT_EQ(d->position(), 3u);
  EXPECT_EQ(d->decode_bypass_bits(8), 0u);
  d->restart_at(1);
  // The restart loads bytes 1 and 2 at once, so the position is already 3.
  EXPECT_EQ(d->position(), 3u);
}

TEST(Cabac, ContextInitialisation) {
  const std::vector<std::uint8_t> two = {0, 0};
  auto d = CabacDecoder::start(two);
  ASSERT_TRUE(d);
  for (int qp : {-20, 0, 26, 51, 70}) {
    d->init_contexts(qp);
    EXPECT_EQ(d->contexts()[kCtxCuTransquantBypassFlag], 1);  // initValue 154 at every QP
    for (int slot = 160; slot < kContextCount; ++slot) EXPECT_EQ(d->contexts()[slot], 1);
    for (auto s : d->contexts()) EXPECT_LT(s, 128);
  }
  d->init_contexts(26);
  EXPECT_EQ(d->contexts()[kCtxIntraChromaPredMode], 16);  // initValue 63: pStateIdx 8, MPS 0
  d->init_contexts(-5);
  // auto drops the reference, so this is a copy that the next init_contexts cannot alter.
  const auto low = d->contexts();
  d->init_contexts(0);
  EXPECT_EQ(low, d->contexts());  // QPs below 0 initialise as 0
  d->init_contexts(99);
  const auto high = d->contexts();
  d->init_contexts(51);
  EXPECT_EQ(high, d->contexts());
  WppContextStore store;
  d->save_contexts(store);
  EXPECT_TRUE(store.valid);
  d->init_contexts(0);
  d->restore_contexts(store);
  EXPECT_EQ(d->contexts(), high);
}

}  // namespace
}  // namespace avno::hevc
