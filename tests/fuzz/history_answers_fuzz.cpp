// The history bridge's seven answers, each through its strict decoder.
#include "core/history_bridge/answers.hpp"
#include "tests/fuzz/fuzz_target.hpp"

// All the decoders get the same raw bytes and their results are dropped, so a run only fails when
// a decoder itself crashes or lets an exception out.
QUILLFEN_FUZZ_TARGET(history_answers) {
  namespace answers = quillfen::history_answers;
  const auto body = quillfen::fuzz::text_of(data, size);
  (void)answers::decode_timeline(body);
  (void)answers::decode_metrics(body);
  (void)answers::decode_pod_states(body);
  (void)answers::decode_logs(body);
  (void)answers::decode_sizing(body);
  (void)answers::decode_trends(body);
  (void)answers::decode_scans(body);
  return 0;
}
