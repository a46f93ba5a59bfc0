// The history bridge's answers over a port-forward: any bytes, cut into any
// pieces, end in an answer within the body limit or a failure of a named
// stage; the error text of a failed answer stays valid UTF-8 and short.
#include <nlohmann/json.hpp>

#include "core/history_bridge/bridge_http.hpp"
#include "tests/fuzz/fuzz_target.hpp"

QUILLFEN_FUZZ_TARGET(bridge_http) {
  using quillfen::bridge_client::ResponseReader;
  if (size < 1) return 0;
  // The first byte picks the piece size, so framing is read across cuts.
  const std::size_t piece = 1 + data[0] % 64;
  const auto text = quillfen::fuzz::text_of(data + 1, size - 1);
  const std::size_t limit = 4096;
  ResponseReader reader(limit);
  for (std::size_t at = 0; at < text.size() && !reader.done() && !reader.failure(); at += piece)
    reader.feed(text.substr(at, piece));
  reader.finish();
  QUILLFEN_FUZZ_CHECK(reader.done() != reader.failure().has_value());
  QUILLFEN_FUZZ_CHECK(reader.body().size() <= limit);
  if (reader.done()) {
    const std::string message =
        quillfen::bridge_client::answered_text(reader.status(), reader.body());
    QUILLFEN_FUZZ_CHECK(message.size() < 700);
    (void)nlohmann::json(message).dump();  // throws (and fails) on invalid UTF-8
  }
  return 0;
}
