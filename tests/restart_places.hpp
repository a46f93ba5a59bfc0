#pragma once
// The restart lane of a merged timeline as the timeline tests compare it
// with where restarts belong: restarts by pod, container and moment.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <tuple>

#include "app/diag_model/timeline_marks.hpp"
#include "core/time_stamps.hpp"

namespace quillfen::timeline_test {

using RestartPlaces = std::map<std::tuple<std::string, std::string, std::int64_t>, std::int64_t>;

// `moment` gives an entry's Unix seconds in the test's own terms.
template <class Moment>
RestartPlaces restarts_placed(const diag_logic::MergedTimeline& t, Moment moment) {
  RestartPlaces out;
  for (const auto& e : t.entries) {
    if (e.lane != "restart") continue;
    const auto instant = k8s_time::parse_rfc3339(e.at);
    EXPECT_TRUE(instant) << e.at;
    if (!instant) continue;
    const std::string container(diag_logic::restart_container(
        e.title, e.detail ? std::string_view(*e.detail) : std::string_view()));
    out[{e.object.substr(e.object.find('/') + 1), container,
         moment(k8s_time::epoch_seconds(*instant))}] +=
        std::max<std::int64_t>(static_cast<std::int64_t>(e.count), 1);
  }
  return out;
}

}  // namespace quillfen::timeline_test
