// RFC 3339 time stamps: what is read is inside the clock's range, and
// writing it reads back the same instant.
#include "core/time_stamps.hpp"
#include "tests/fuzz/fuzz_target.hpp"

QUILLFEN_FUZZ_TARGET(time_stamp) {
  namespace k8s_time = quillfen::k8s_time;
  const auto text = quillfen::fuzz::text_of(data, size);
  auto t = k8s_time::parse_rfc3339(text);
  auto held = k8s_time::parse_rfc3339_held(text);
  QUILLFEN_FUZZ_CHECK(!t || held == t);
  QUILLFEN_FUZZ_CHECK(t || !held || *held == k8s_time::earliest_instant() ||
                      *held == k8s_time::latest_instant());
  if (held) {
    QUILLFEN_FUZZ_CHECK(*held >= k8s_time::earliest_instant());
    for (auto offset : {k8s_time::Offset::Z, k8s_time::Offset::Zero}) {
      auto again = k8s_time::parse_rfc3339(k8s_time::format_rfc3339(*held, offset));
      QUILLFEN_FUZZ_CHECK(again == held);
    }
  }
  return 0;
}
