/*
 * Hashes bytes by packing them into little-endian 64-bit words and mixing each into four state
 * words. Input may arrive in pieces, with unfinished bytes waiting in a tail until a word is full.
 * The lane variant runs four states side by side, then feeds them, the leftover bytes and the
 * length through the ordinary hasher.
 */
#include "core/siphash.hpp"

#include <array>
#include <bit>
#include <cstring>
#include <random>

namespace quillfen::siphash {

namespace {

// `b` must lie between 1 and 63, as a shift by 64 is undefined.
std::uint64_t rotl(std::uint64_t x, int b) {
  return (x << b) | (x >> (64 - b));
}

void sip_round(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2, std::uint64_t& v3) {
  v0 += v1, v1 = rotl(v1, 13), v1 ^= v0, v0 = rotl(v0, 32);
  v2 += v3, v3 = rotl(v3, 16), v3 ^= v2;
  v0 += v3, v3 = rotl(v3, 21), v3 ^= v0;
  v2 += v1, v1 = rotl(v1, 17), v1 ^= v2, v2 = rotl(v2, 32);
}

}  // namespace

void SipHash13::compress(std::uint64_t word) {
  v3_ ^= word;
  sip_round(v0_, v1_, v2_, v3_);
  v0_ ^= word;
}

void SipHash13::add_byte(std::uint8_t byte) {
  // The tenth byte has length_ 9 and lands in bits 8 to 15.
  tail_ |= std::uint64_t{byte} << (8 * (length_ % 8));
  ++length_;
  if (length_ % 8 == 0) {
    compress(tail_);
    // Bytes are ORed in, so the tail must be zero before the next word.
    tail_ = 0;
  }
}

void SipHash13::add(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  // Whole words at once, also after a started one: each eight bytes finish
  // the started word and start the next. Fed in short pieces (a field at a
  // time), a text of an odd length used to leave every later byte to be
  // taken alone.
  const unsigned started = 8 * static_cast<unsigned>(length_ % 8);
  for (; i + 8 <= n; i += 8) {
    std::uint64_t word = 0;
    for (int k = 0; k < 8; ++k) word |= std::uint64_t{p[i + k]} << (8 * k);
    if (started == 0) {
      compress(word);
    } else {
      // With 3 bytes waiting, `started` is 24: the low five bytes of `word` complete the tail, and
      // its top three become the new tail. Zero is handled apart because it would shift by 64.
      compress(tail_ | word << started);
      tail_ = word >> (64 - started);
    }
    length_ += 8;
  }
  while (i < n) add_byte(p[i++]);
}

std::uint64_t SipHash13::finish() const {
  std::uint64_t v0 = v0_, v1 = v1_, v2 = v2_, v3 = v3_;
  // At most seven bytes wait, so the top byte is free for the length modulo 256.
  const std::uint64_t last = tail_ | (std::uint64_t{length_ & 0xFF} << 56);
  v3 ^= last;
  sip_round(v0, v1, v2, v3);
  v0 ^= last;
  v2 ^= 0xFF;
  for (int r = 0; r < 3; ++r) sip_round(v0, v1, v2, v3);
  return v0 ^ v1 ^ v2 ^ v3;
}

std::uint64_t siphash13(std::string_view bytes) {
  SipHash13 h;
  h.add(bytes);
  return h.finish();
}

namespace {

struct Lane {
  std::uint64_t v0 = 0x736f6d6570736575ULL, v1 = 0x646f72616e646f6dULL,
                v2 = 0x6c7967656e657261ULL, v3 = 0x7465646279746573ULL;
  void compress(std::uint64_t word) {
    v3 ^= word;
    v0 += v1, v1 = rotl(v1, 13), v1 ^= v0, v0 = rotl(v0, 32);
    v2 += v3, v3 = rotl(v3, 16), v3 ^= v2;
    v0 += v3, v3 = rotl(v3, 21), v3 ^= v0;
    v2 += v1, v1 = rotl(v1, 17), v1 ^= v2, v2 = rotl(v2, 32);
    v0 ^= word;
  }
};

}  // namespace

std::uint64_t siphash13_lanes(std::string_view bytes) {
  Lane lanes[4];
  // Different starts make the result depend on which lane took a word.
  for (std::uint64_t k = 0; k < 4; ++k) lanes[k].v1 ^= k + 1;
  const char* p = bytes.data();
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    std::uint64_t w[4];
    std::memcpy(w, p + i, 32);
    // Swapping gives big-endian machines the same hash values.
    if constexpr (std::endian::native == std::endian::big)
      for (auto& x : w) x = std::byteswap(x);
    lanes[0].compress(w[0]);
    lanes[1].compress(w[1]);
    lanes[2].compress(w[2]);
    lanes[3].compress(w[3]);
  }
  SipHash13 h;
  for (const Lane& lane : lanes) {
    std::uint64_t state[4] = {lane.v0, lane.v1, lane.v2, lane.v3};
    for (std::uint64_t v : state)
      for (int k = 0; k < 8; ++k) h.add_byte(static_cast<std::uint8_t>(v >> (8 * k)));
  }
  // For 70 bytes, `i` is 64 and six bytes remain.
  h.add(bytes.substr(i));
  // The whole length, as siphash13 takes its own.
  for (int k = 0; k < 8; ++k) h.add_byte(static_cast<std::uint8_t>(n >> (8 * k)));
  return h.finish();
}

KeyedHash128::KeyedHash128() {
  // Drawn once and shared by all instances, so digests compare within one process but not across
  // processes.
  static const std::array<std::uint64_t, 4> keys = [] {
    std::random_device random;
    std::array<std::uint64_t, 4> k{};
    for (auto& word : k) word = (std::uint64_t{random()} << 32) ^ random();
    return k;
  }();
  a_ = SipHash13(keys[0], keys[1]);
  b_ = SipHash13(keys[2], keys[3]);
}

}  // namespace quillfen::siphash
