// gzip answers unpacked: a whole member in one call where its trailer gives
// the size, else streamed through zlib.
#include "core/api_client/gunzip.hpp"

#include <fmt/format.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <optional>

namespace quillfen::kube::detail {

namespace {

// Room left after an unpacked answer: the list reader pads its text by 64
// bytes, which then fits without the text being copied to grow.
constexpr std::size_t kUnpackedRoom = 64;
// Deflate packs at most about 1032 bytes into one.
constexpr std::size_t kMostPackedRatio = 1032;
// The header flag of a header checksum, which zlib checks and libdeflate
// skips.
constexpr unsigned char kHeaderCrcFlag = 0x02;

// The size a gzip answer unpacks to, from its trailer (the size modulo
// 4 GiB), when that is a size the packed text could have. The trailer is
// outside input: unpacking checks it, and a wrong one only makes the first
// buffer too small or too large.
std::optional<std::size_t> trailer_size(std::string_view data) {
  if (data.size() < 18 || static_cast<unsigned char>(data[0]) != 0x1f ||
      static_cast<unsigned char>(data[1]) != 0x8b)
    return std::nullopt;
  const auto* tail = reinterpret_cast<const unsigned char*>(data.data() + data.size() - 4);
  const std::size_t size = std::size_t{tail[0]} | std::size_t{tail[1]} << 8 |
                           std::size_t{tail[2]} << 16 | std::size_t{tail[3]} << 24;
  if (size > data.size() * kMostPackedRatio) return std::nullopt;
  return size;
}

struct FreeDecompressor {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

// One a thread, kept: an answer is unpacked on the thread that reads it, and
// the decompressor's tables are worth not allocating for every page.
libdeflate_decompressor* decompressor() {
  thread_local const std::unique_ptr<libdeflate_decompressor, FreeDecompressor> d(
      libdeflate_alloc_decompressor());
  return d.get();
}

// The first member in one call into `size` bytes: true when it fitted and
// its CRC and length matched; else `out` is left empty, its buffer kept.
bool unpack_whole(std::string_view data, std::size_t size, std::string& out) {
  libdeflate_decompressor* d = decompressor();
  if (!d) return false;
  bool whole = false;
  out.resize_and_overwrite(size, [&](char* p, std::size_t room) {
    std::size_t written = 0;
    whole = libdeflate_gzip_decompress(d, data.data(), data.size(), p, room, &written) ==
            LIBDEFLATE_SUCCESS;
    return whole ? written : 0;
  });
  return whole;
}

// zlib's stream into `out` (empty, its buffer reserved), growing the buffer
// as the text comes: for a text whose trailer does not say its size, and for
// the errors of every text the whole-member call refused.
Result<std::string> inflate_stream(std::string_view data, std::size_t max_bytes, std::string out) {
  z_stream zs{};
  if (inflateInit2(&zs, 15 + 32) != Z_OK)
    return std::unexpected(Error::decode("cannot start zlib"));
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    // A small compressed answer may unpack to gigabytes: the limit applies
    // to what it unpacks to, checked before the buffer grows past it.
    if (out.size() >= max_bytes) {
      inflateEnd(&zs);
      return std::unexpected(answer_too_large(max_bytes));
    }
    if (out.size() == out.capacity()) out.reserve(std::min(out.capacity() * 2 + 65536, max_bytes));
    const std::size_t before = out.size();
    const std::size_t room =
        std::min<std::size_t>(std::min(out.capacity(), max_bytes) - before, UINT_MAX);
    out.resize_and_overwrite(before + room, [&](char* p, std::size_t) {
      zs.next_out = reinterpret_cast<Bytef*>(p + before);
      zs.avail_out = static_cast<uInt>(room);
      rc = inflate(&zs, Z_NO_FLUSH);
      return before + (room - zs.avail_out);
    });
    if (rc == Z_STREAM_END) break;
    if (rc != Z_OK && rc != Z_BUF_ERROR) {
      inflateEnd(&zs);
      return std::unexpected(Error::decode("the gzip answer is corrupt"));
    }
    if (rc == Z_BUF_ERROR && zs.avail_in == 0) {
      inflateEnd(&zs);
      return std::unexpected(Error::decode("the gzip answer is truncated"));
    }
  }
  inflateEnd(&zs);
  return out;
}

}  // namespace

Error answer_too_large(std::size_t max_bytes) {
  return Error::decode(
      fmt::format("the answer is larger than {} MiB, the most this client reads", max_bytes >> 20));
}

Result<std::string> gunzip(std::string_view data, std::size_t max_bytes) {
  const std::optional<std::size_t> size = trailer_size(data);
  std::string out;
  // Sized once from the trailer: growing by doubling held up to twice the
  // text (and zero-filled every new buffer) for each page of a long list.
  out.reserve(std::min(size.value_or(data.size() * 4), max_bytes) + kUnpackedRoom);
  // libdeflate unpacks a whole member, CRC and all, two to three times as
  // fast as zlib's stream, but needs room for all of it first. A text over
  // the cap, a trailer that says too little, a header checksum, and all it
  // refuses go zlib's way, which gives the same text or error as before.
  if (size && *size <= max_bytes && (static_cast<unsigned char>(data[3]) & kHeaderCrcFlag) == 0 &&
      unpack_whole(data, *size, out))
    return out;
  return inflate_stream(data, max_bytes, std::move(out));
}

}  // namespace quillfen::kube::detail
