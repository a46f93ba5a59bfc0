// A pod's STATUS, READY and RESTARTS held to what kubectl prints, read
// every way a view gets a pod: the object list's rows from parsed values
// and from a list text, the diagnostics' records from both, and their pod
// rows; and the last exit that goes with the restarts.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/diag/pod_records.hpp"
#include "core/diag/sections.hpp"
#include "core/resources/pod_state.hpp"
#include "core/resources/summary.hpp"
#include "tests/pod_state_cases.hpp"

using namespace quillfen;
using nlohmann::json;
using pod_state_cases::Case;

namespace {

std::string ready_text(std::int64_t ready, std::int64_t total) {
  return std::to_string(ready) + "/" + std::to_string(total);
}

std::string list_text(const std::vector<Case>& cases) {
  json list = {{"apiVersion", "v1"},
               {"kind", "PodList"},
               {"metadata", json::object()},
               {"items", json::array()}};
  for (const auto& c : cases) list["items"].push_back(c.pod);
  return list.dump();
}

}  // namespace

TEST(ResourcesPodState, EveryViewShowsWhatKubectlPrints) {
  const auto cases = pod_state_cases::cases();
  auto text_rows = resources::summarize_list_text(list_text(cases), "ctx", "Pod", "", "v1", "pods");
  ASSERT_TRUE(text_rows) << text_rows.error().to_string();
  ASSERT_EQ(text_rows->rows.size(), cases.size());
  auto text_records = diag_records::pod_records_from_text(list_text(cases));
  ASSERT_TRUE(text_records) << text_records.error().to_string();
  std::vector<json> pods;
  for (const auto& c : cases) pods.push_back(c.pod);
  const auto diag_rows = diagnostics::pod_rows("ctx", pods, {});

  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const std::string status = pod_state_cases::our_status(c);
    const resources::PodState state = resources::pod_state(c.pod);
    EXPECT_EQ(state.status, status);
    EXPECT_EQ(ready_text(state.ready, state.containers), c.ready);
    EXPECT_EQ(state.restarts, c.restarts);

    for (const ObjectSummary& row :
         {resources::object_status_summary(c.pod, "ctx", "Pod", "", "v1", "pods"),
          text_rows->rows[i]}) {
      EXPECT_EQ(row.status, status);
      ASSERT_TRUE(row.pod_details);
      EXPECT_EQ(ready_text(row.pod_details->ready_containers, row.pod_details->total_containers),
                c.ready);
      EXPECT_EQ(row.pod_details->restarts, c.restarts);
    }

    EXPECT_EQ(diagnostics::pod_status_text(c.pod), status);
    EXPECT_EQ(text_records->at(i).state, state) << "the text road reads the same state";
    const diagnostics::DiagPodRow& r = diag_rows[i];
    EXPECT_EQ(r.status, status);
    EXPECT_EQ(ready_text(r.ready_containers, r.containers), c.ready);
    EXPECT_EQ(r.restarts, c.restarts);
  }
}

// The last exit goes with the restarts: an init container's while the pod
// waits for it, never once it has finished; a sidecar's once it runs.
TEST(ResourcesPodState, LastExitGoesWithTheRestarts) {
  std::map<std::string, Case> by_name;
  for (auto& c : pod_state_cases::cases()) by_name.emplace(c.name, c);
  struct Expect {
    const char* pod;
    std::optional<std::string> reason;
    std::optional<std::int32_t> exit_code;
  };
  json sidecar = by_name.at("sidecar").pod;
  sidecar["status"]["initContainerStatuses"][0]["lastState"] = {
      {"terminated", {{"exitCode", 137}, {"reason", "OOMKilled"}}}};
  const std::vector<std::pair<json, Expect>> cases = {
      {by_name.at("init-crashloop").pod, {"init-crashloop", "Error", 1}},
      {by_name.at("init-error").pod, {"init-error", "Error", 1}},
      {by_name.at("init-recovered").pod, {"init-recovered", std::nullopt, std::nullopt}},
      {sidecar, {"sidecar", "OOMKilled", 137}},
  };
  for (const auto& [pod, want] : cases) {
    const auto row = diagnostics::pod_rows("ctx", {pod}, {}).at(0);
    EXPECT_EQ(row.last_terminated_reason, want.reason) << want.pod;
    EXPECT_EQ(row.last_exit_code, want.exit_code) << want.pod;
  }
}
