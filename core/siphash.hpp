#pragma once
// SipHash-1-3: one compression round per 8-byte word and three finalisation
// rounds. The fingerprints that tell a changed answer from an unchanged one
// use it with both keys zero, where it guards nothing; with secret keys it
// is a keyed digest.
//
// `siphash`: SipHash-1-3 with zero keys (or given ones), fed in pieces (`SipHash13`) or at once
// (`siphash13`): the one hash of the fingerprints; `siphash13_lanes` for a long text hashed whole,
// four times as fast; `KeyedHash128`, two states under keys drawn once per process, for 128-bit
// digests that stand for what they digest.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quillfen::siphash {

// Bytes are fed in pieces of any size; the value is that of the whole
// sequence fed in one piece.
class SipHash13 {
 public:
  SipHash13() = default;
  // Keyed (the zero keys give the default): for a value that outside bytes
  // must not be able to choose, with keys the outside does not know.
  SipHash13(std::uint64_t k0, std::uint64_t k1)
      : v0_(0x736f6d6570736575ULL ^ k0),
        v1_(0x646f72616e646f6dULL ^ k1),
        v2_(0x6c7967656e657261ULL ^ k0),
        v3_(0x7465646279746573ULL ^ k1) {}
  void add(std::string_view bytes);
  void add_byte(std::uint8_t byte);
  // The hash of everything fed so far; feeding may go on afterwards.
  std::uint64_t finish() const;

 private:
  void compress(std::uint64_t word);

  std::uint64_t v0_ = 0x736f6d6570736575ULL, v1_ = 0x646f72616e646f6dULL,
                v2_ = 0x6c7967656e657261ULL, v3_ = 0x7465646279746573ULL;
  std::uint64_t tail_ = 0;  // the bytes of an unfinished word, first byte lowest
  std::size_t length_ = 0;
};

std::uint64_t siphash13(std::string_view bytes);

struct Digest128 {
  std::uint64_t a = 0, b = 0;
  bool operator==(const Digest128&) const = default;
};

// Two SipHash-1-3 states under keys drawn at random once per process: two
// different byte sequences share a digest with a chance of 2^-128, and bytes
// from outside cannot be chosen to make them meet. Fed as SipHash13 is.
class KeyedHash128 {
 public:
  KeyedHash128();
  void add(std::string_view bytes) {
    a_.add(bytes);
    b_.add(bytes);
  }
  void add_byte(std::uint8_t byte) {
    a_.add_byte(byte);
    b_.add_byte(byte);
  }
  Digest128 finish() const { return {a_.finish(), b_.finish()}; }

 private:
  SipHash13 a_, b_;
};

// Four SipHash-1-3 states, each taking every fourth 8-byte word of `bytes`
// (the states told apart from the start), their states and the bytes past
// the last whole 32 then hashed by siphash13. One state waits on each word
// before the next; four keep the processor busy: a page of a long list
// hashes in a quarter of the time. Its own values, not siphash13's: use
// one or the other for a kind of fingerprint, never both.
std::uint64_t siphash13_lanes(std::string_view bytes);

}  // namespace quillfen::siphash
