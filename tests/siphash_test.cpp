// The four-lane hash of long texts: every byte, in every lane and in the
// tail past the last whole block, and the length itself reach the value.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/siphash.hpp"

using quillfen::siphash::SipHash13;
using quillfen::siphash::siphash13_lanes;

TEST(SipHashLanes, EveryByteAndTheLengthCount) {
  std::string text;
  for (int i = 0; i < 1000; ++i) text += static_cast<char>('a' + i * 7 % 26);
  for (std::size_t size : {0u, 1u, 7u, 8u, 31u, 32u, 33u, 64u, 95u, 100u, 1000u}) {
    const std::string base = text.substr(0, size);
    EXPECT_EQ(siphash13_lanes(base), siphash13_lanes(std::string(base))) << size;
    for (std::size_t at = 0; at < size; ++at) {
      std::string changed = base;
      changed[at] ^= 1;
      EXPECT_NE(siphash13_lanes(changed), siphash13_lanes(base)) << size << " at " << at;
    }
    EXPECT_NE(siphash13_lanes(base + '\0'), siphash13_lanes(base)) << size;
  }
  // Runs of zero bytes of every length up to a few blocks, all apart.
  std::set<std::uint64_t> seen;
  for (std::size_t n = 0; n <= 200; ++n) seen.insert(siphash13_lanes(std::string(n, '\0')));
  EXPECT_EQ(seen.size(), 201u);
  // Two words swapped between lanes are another text.
  std::string swapped = text.substr(0, 64);
  swapped.replace(0, 8, text.substr(8, 8));
  swapped.replace(8, 8, text.substr(0, 8));
  EXPECT_NE(siphash13_lanes(swapped), siphash13_lanes(text.substr(0, 64)));
}

// Fed in pieces of every length from every starting place within a word,
// the value of the whole; the reference is Python 3.11's hash of the bytes
// under PYTHONHASHSEED=0 (SipHash-1-3 with zero keys).
TEST(SipHash13, PiecesOfEveryLengthGiveTheWholesValue) {
  std::string text;
  for (int i = 0; i < 100; ++i) text += static_cast<char>('a' + i * 7 % 26);
  constexpr std::uint64_t kWhole = 0x3df79db4f3e19d46ULL;
  SipHash13 whole;
  whole.add(text);
  EXPECT_EQ(whole.finish(), kWhole);
  for (std::size_t first = 0; first < 8; ++first)
    for (std::size_t piece = 1; piece <= 17; ++piece) {
      SipHash13 h;
      h.add(std::string_view(text).substr(0, first));
      for (std::size_t at = first; at < text.size(); at += piece)
        h.add(std::string_view(text).substr(at, piece));
      EXPECT_EQ(h.finish(), kWhole) << "first " << first << ", pieces of " << piece;
    }
}
