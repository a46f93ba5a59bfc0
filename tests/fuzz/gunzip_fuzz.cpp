// gzip answers, against zlib's own reading of the same bytes in one call.
// Random bytes seldom pass a CRC, so the input's first two bytes pick a way
// to spoil a member packed from the rest: as it is (the rest read as packed
// bytes), one bit flipped, cut short, its trailer's size rewritten, or a
// second member after it. Each is read under a cap above and below its text.
#include <zlib.h>

#include <cstdint>
#include <string>

#include "core/api_client/gunzip.hpp"
#include "tests/fuzz/fuzz_target.hpp"

namespace {

std::string pack(const std::string& plain) {
  z_stream zs{};
  if (deflateInit2(&zs, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) std::abort();
  std::string packed(deflateBound(&zs, plain.size()), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
  zs.avail_in = static_cast<uInt>(plain.size());
  zs.next_out = reinterpret_cast<Bytef*>(packed.data());
  zs.avail_out = static_cast<uInt>(packed.size());
  if (deflate(&zs, Z_FINISH) != Z_STREAM_END) std::abort();
  packed.resize(zs.total_out);
  deflateEnd(&zs);
  return packed;
}

// zlib inflating into one buffer a byte larger than the cap: the text when
// it ended within the cap, "over" when it filled the buffer, else nothing.
enum class Reading { Text, Over, Refused };
Reading zlib_reads(const std::string& packed, std::size_t cap, std::string& text) {
  z_stream zs{};
  if (inflateInit2(&zs, 15 + 32) != Z_OK) std::abort();
  text.assign(cap + 1, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  zs.avail_in = static_cast<uInt>(packed.size());
  zs.next_out = reinterpret_cast<Bytef*>(text.data());
  zs.avail_out = static_cast<uInt>(text.size());
  const int rc = inflate(&zs, Z_FINISH);
  text.resize(zs.total_out);
  inflateEnd(&zs);
  if (text.size() > cap) return Reading::Over;
  return rc == Z_STREAM_END ? Reading::Text : Reading::Refused;
}

// Whether the last eight bytes are the CRC-32 and length of `text`.
bool vouched(const std::string& packed, const std::string& text) {
  if (packed.size() < 8) return false;
  auto le32 = [&](std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(packed[at + i]);
    return v;
  };
  const auto crc = static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())));
  return le32(packed.size() - 8) == crc &&
         le32(packed.size() - 4) == static_cast<std::uint32_t>(text.size());
}

}  // namespace

QUILLFEN_FUZZ_TARGET(gunzip) {
  if (size < 2) return 0;
  const std::uint8_t how = data[0] % 5;
  const std::uint8_t where = data[1];
  const std::string rest(quillfen::fuzz::text_of(data + 2, size - 2));
  std::string packed = how == 0 ? rest : pack(rest);
  if (how == 1) {
    packed[where * packed.size() / 256] ^= static_cast<char>(1 << (where % 8));
  } else if (how == 2) {
    packed.resize(where * packed.size() / 256);
  } else if (how == 3) {
    const std::uint32_t said = static_cast<std::uint32_t>(rest.size()) * where / 128;
    for (int i = 0; i < 4; ++i) packed[packed.size() - 4 + i] = static_cast<char>(said >> (8 * i));
  } else if (how == 4) {
    packed += pack(rest.substr(0, where));
  }
  for (const std::size_t cap : {rest.size() + 1024, rest.size() / 2 + 1}) {
    auto r = quillfen::kube::detail::gunzip(packed, cap);
    std::string expected;
    switch (zlib_reads(packed, cap, expected)) {
      case Reading::Text:
        QUILLFEN_FUZZ_CHECK(r && *r == expected);
        break;
      case Reading::Over:
        QUILLFEN_FUZZ_CHECK(!r && r.error().message ==
                                      quillfen::kube::detail::answer_too_large(cap).message);
        break;
      case Reading::Refused:
        if (r) {
          // libdeflate reads the fixed code's length symbols 286 and 287,
          // which no encoder writes and zlib refuses (a bit flipped in a 285
          // reads as the same text): only a text its trailer vouches for.
          QUILLFEN_FUZZ_CHECK(*r == rest || vouched(packed, *r));
        } else {
          // With the text at the cap and then a fault, the stream stops at
          // the cap first.
          QUILLFEN_FUZZ_CHECK(expected.size() == cap ||
                              r.error().message !=
                                  quillfen::kube::detail::answer_too_large(cap).message);
        }
        break;
    }
  }
  return 0;
}
