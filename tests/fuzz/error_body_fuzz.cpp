// Failure answers: any body with any status gives a display text that is
// valid UTF-8 (a strict JSON dump takes it) and a few KiB at most.
#include <nlohmann/json.hpp>

#include "core/api_client/error.hpp"
#include "core/bounded_text.hpp"
#include "tests/fuzz/fuzz_target.hpp"

QUILLFEN_FUZZ_TARGET(error_body) {
  if (size < 2) return 0;
  const int status = 400 + (data[0] * 256 + data[1]) % 200;
  const auto body = quillfen::fuzz::text_of(data + 2, size - 2);
  const auto error = quillfen::kube::error_from_response(status, body);
  const std::string text = error.to_string();
  QUILLFEN_FUZZ_CHECK(text.size() <= quillfen::bounded_text::kMaxLineBytes + 64);
  (void)nlohmann::json(text).dump();  // throws (and fails) on invalid UTF-8
  if (error.status) (void)error.status->to_json().dump();
  return 0;
}
