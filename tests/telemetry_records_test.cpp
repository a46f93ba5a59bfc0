// Telemetry's records and what reaches the service: the members in order
// and nothing absent written, the numbers' and times' shapes, the switch,
// the identifiers, the crash files, and a fake receiver that checks the
// header, counts the requests and sees the start-up report count only the
// contexts the program had connected to, by one-item lists.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>

#include "core/api_client/sync.hpp"
#include "core/cluster/client.hpp"
#include "core/telemetry/telemetry.hpp"
#include "tests/demo_cluster.hpp"
#include "tests/fakeupdates/fake_feed.hpp"

namespace telemetry = quillfen::telemetry;
namespace fakeupdates = quillfen::fakeupdates;
namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

// Used for building records and crash files only, never for sending. The doubled slash at the end
// of the address has no effect on either.
const telemetry::TelemetryContext kContext{"https://t.invalid//", "key-1", "m1", "s1"};

// Gives a task without a result one to return, so that it can go through run_sync like the tasks
// of bool here. The task is taken by value: the coroutine's frame then owns it until it has ended.
quillfen::kube::Task<bool> ended(quillfen::kube::Task<void> task) {
  co_await std::move(task);
  co_return true;
}
// Callers look at the receiver's requests right after this, so the task must have run to its end
// when it returns.
void run_to_end(quillfen::kube::Task<void> task) { quillfen::kube::run_sync(ended(std::move(task))); }

// Reads the names in the order they were written. That needs ordered_json; plain nlohmann::json
// sorts its keys and would hide a wrong order.
std::vector<std::string> member_names(const std::string& body) {
  std::vector<std::string> out;
  const ordered_json j = ordered_json::parse(body);
  for (const auto& [k, v] : j.items()) out.push_back(k);
  return out;
}

}  // namespace

TEST(TelemetryRecords, MembersInOrderAndAbsentOnesLeftOut) {
  telemetry::UsageEvent e = telemetry::build_usage_event("app_start", std::nullopt);
  EXPECT_EQ(member_names(telemetry::usage_json(kContext, e)),
            (std::vector<std::string>{"event_type", "app_version", "os", "arch", "timestamp",
                                      "machine_id", "session_id"}));
  // 17112760320 bytes over 1073741824 is 15.9375, which rounds to 15.9. The counts are set to zero
  // on purpose: a zero is a value and is written, while os_name and the other members still unset
  // stay out.
  e.country = "DE";
  e.memory_total_gb = 16.0;
  e.disk_total_gb = telemetry::round_one_decimal(17112760320.0 / 1073741824.0);
  e.cluster_count = 0;
  e.namespace_count = 0;
  e.pod_count = 0;
  e.cluster_size = "small";
  const std::string body = telemetry::usage_json(kContext, e);
  EXPECT_EQ(member_names(body),
            (std::vector<std::string>{"event_type", "app_version", "os", "arch", "timestamp",
                                      "machine_id", "session_id", "country", "memory_total_gb",
                                      "disk_total_gb", "cluster_count", "namespace_count",
                                      "pod_count", "cluster_size"}));
  // Searched in the raw text, because a parsed number would no longer show whether it was written
  // as 16.0 or 16.
  EXPECT_NE(body.find("\"memory_total_gb\":16.0,\"disk_total_gb\":15.9,"), std::string::npos) << body;
  EXPECT_EQ(body.find(' '), std::string::npos);

  // The arguments are the exception's type, the backtrace and the component. The type ends up as
  // the message, and an empty type is replaced by "Unknown panic", as the last line checks.
  const auto crash = telemetry::crash_event("std::out_of_range", "0: main\n", "background job");
  const std::string error = telemetry::error_json(kContext, crash);
  EXPECT_EQ(member_names(error),
            (std::vector<std::string>{"event_type", "app_version", "os", "arch", "timestamp",
                                      "machine_id", "session_id", "severity", "error_type",
                                      "message", "stacktrace", "component"}));
  const auto j = ordered_json::parse(error);
  EXPECT_EQ(j["event_type"], "error_report");
  EXPECT_EQ(j["severity"], "panic");
  EXPECT_EQ(j["error_type"], "panic");
  EXPECT_EQ(j["message"], "std::out_of_range");
  EXPECT_EQ(telemetry::crash_event("", "", "x").message, "Unknown panic");
}

TEST(TelemetryRecords, NumbersTimesAndClasses) {
  using namespace std::chrono;
  const sys_days day = 2026y / 12 / 14;
  const auto at = day + 20h + 37min;
  // The fraction follows the time's precision: none for whole seconds, three digits for 250 ms,
  // nine for 123456700 ns with its closing zeros kept.
  EXPECT_EQ(telemetry::timestamp_text(at), "2026-12-14T20:37:00Z");
  EXPECT_EQ(telemetry::timestamp_text(at + 250ms), "2026-12-14T20:37:00.250Z");
  EXPECT_EQ(telemetry::timestamp_text(at + 123456700ns), "2026-12-14T20:37:00.123456700Z");
  EXPECT_EQ(telemetry::round_one_decimal(17179869184.0 / 1073741824.0), 16.0);
  EXPECT_EQ(telemetry::round_one_decimal(0), 0.0);
  // The pairs stand on both sides of each border. A border belongs to the larger class: 49 pods
  // are small, 50 are medium.
  const std::pair<std::uint64_t, const char*> sizes[] = {
      {49, "small"},   {50, "medium"},   {199, "medium"},   {200, "large"},     {499, "large"},
      {500, "xlarge"}, {999, "xlarge"},  {1000, "xxlarge"}, {4999, "xxlarge"}, {5000, "xxxlarge"}};
  for (const auto& [pods, size] : sizes) EXPECT_EQ(telemetry::cluster_size(pods), size) << pods;
}

TEST(TelemetryRecords, SwitchIdentifiersAndAddresses) {
  // Telemetry runs only if the first flag is on, the second is off and the third argument is null
  // or empty. A path there turns it off even when the first flag is on.
  EXPECT_FALSE(telemetry::should_run(false, false, nullptr));
  EXPECT_TRUE(telemetry::should_run(true, false, nullptr));
  EXPECT_TRUE(telemetry::should_run(true, false, ""));
  EXPECT_FALSE(telemetry::should_run(true, false, "/tmp/shot.png"));
  EXPECT_FALSE(telemetry::should_run(true, true, nullptr));

  // A session id is new at each call and has the form of a random UUID: the third group starts
  // with 4, the fourth with 8, 9, a or b. The machine id must instead be the same from call to
  // call.
  const std::string a = telemetry::new_session_id(), b = telemetry::new_session_id();
  EXPECT_NE(a, b);
  EXPECT_TRUE(std::regex_match(a, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"))) << a;
  EXPECT_EQ(telemetry::machine_id(), telemetry::machine_id());

  // Every slash at the end of the base is dropped before the path is joined on, so none, one or
  // two give the same address.
  for (const char* base : {"https://t.example", "https://t.example/", "https://t.example//"})
    EXPECT_EQ(telemetry::endpoint_url(base, "/api/v1/geo"), "https://t.example/api/v1/geo");
  // https is taken for any host here, plain http only for the loopback address. The host has to
  // match as a whole: 127.0.0.1.evil.example merely begins with the loopback digits and is
  // refused.
  EXPECT_TRUE(telemetry::check_base_url("https://t.example"));
  EXPECT_TRUE(telemetry::check_base_url("http://127.0.0.1:9"));
  EXPECT_FALSE(telemetry::check_base_url("http://t.example"));
  EXPECT_FALSE(telemetry::check_base_url("http://127.0.0.1.evil.example"));
  EXPECT_FALSE(telemetry::check_base_url(""));
}

TEST(TelemetryRecords, CrashFilesAreOwnerOnlyAndAtMostFive) {
  // The process id keeps runs side by side apart. The directory is cleared first because files
  // already there would count towards the five, and it is not created again, so the first write
  // has to make it.
  const fs::path dir = fs::temp_directory_path() / ("quillfen-crash-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  const auto e = telemetry::crash_event("std::bad_alloc", "disabled backtrace", "terminate");
  // Writes 0 to 4 succeed and 5 and 6 are refused, so the earliest reports are the ones kept.
  for (int i = 0; i < 7; ++i) EXPECT_EQ(telemetry::write_crash_file(dir, kContext, e), i < 5);
  const auto pending = telemetry::pending_crash_files(dir);
  ASSERT_EQ(pending.size(), 5u);
  struct stat st {};
  // Each pending entry is a pair, the file's path and then its text. The mask 0777 leaves just the
  // permission bits, and 0600 is read and write for the owner alone.
  ASSERT_EQ(::stat(pending[0].first.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(ordered_json::parse(pending[0].second)["message"], "std::bad_alloc");
  fs::remove_all(dir);
}

namespace {

// Puts two servers behind each test: the demo cluster from the base class, reached through
// cluster_, and a receiver in the telemetry service's place. Tests change the receiver's answers
// by calling route again for the same path.
class TelemetryReceiver : public catalogue_test::DemoClusterTest {
 protected:
  void SetUp() override {
    DemoClusterTest::SetUp();
    // Port 0 lets the system choose a free port, so the address is known only after the start and
    // is read from base_url().
    auto r = fakeupdates::FakeFeed::start({.tls = false, .port = 0});
    ASSERT_TRUE(r) << r.error();
    receiver = std::move(*r);
    receiver->route("/api/v1/telemetry", fakeupdates::answer("", 204));
    receiver->route("/api/v1/geo", fakeupdates::answer(R"({"country_code":"DE","city":"x"})"));
    // The extra slash means the targets seen below also prove that joining the address and the
    // path leaves no double slash.
    context = {receiver->base_url() + "/", "secret-key", "m1", "s1"};
  }
  std::unique_ptr<fakeupdates::FakeFeed> receiver;
  telemetry::TelemetryContext context;
};

}  // namespace

TEST_F(TelemetryReceiver, TheStartupReportCountsOnlyConnectedContexts) {
  // The program connected to the demo context before the report counts.
  const auto connect = []() -> quillfen::kube::Task<bool> {
    auto op = quillfen::k8s_client::client_for_context("fake");
    auto client = co_await std::move(op);
    co_return client.has_value();
  };
  ASSERT_TRUE(quillfen::kube::run_sync(connect()));
  // Taken after the connection is made, so that its own requests are not counted among those of
  // the report.
  const std::size_t cluster_requests = cluster_->requests().size();
  // These functions stand in for the program's state: the clients are ready at once, one context
  // has a client and the kubeconfig names four.
  telemetry::StartupInputs inputs;
  inputs.clients_ready = [] { return true; };
  inputs.contexts_with_clients = [] { return std::vector<std::string>{"fake"}; };
  inputs.kubeconfig_context_count = [] { return std::optional<std::uint32_t>(4); };
  run_to_end(telemetry::send_app_start(context, inputs));

  const auto got = receiver->requests();
  // The country is asked for first, because its answer goes into the report that follows.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].target, "/api/v1/geo");
  EXPECT_EQ(got[1].method, "POST");
  EXPECT_EQ(got[1].target, "/api/v1/telemetry");
  bool key = false, json_type = false;
  // |= keeps a match once found; plain assignment would let the next header undo it.
  for (const auto& [k, v] : got[1].headers) {
    key |= k == "x-api-key" && v == "secret-key";
    json_type |= k == "content-type" && v == "application/json";
  }
  EXPECT_TRUE(key);
  EXPECT_TRUE(json_type);
  const auto body = ordered_json::parse(got[1].body);
  EXPECT_EQ(member_names(got[1].body),
            (std::vector<std::string>{"event_type", "app_version", "os", "arch", "timestamp",
                                      "machine_id", "session_id", "country", "os_name",
                                      "os_version", "cpu_brand", "cpu_cores", "memory_total_gb",
                                      "disk_total_gb", "cluster_count", "namespace_count",
                                      "pod_count", "cluster_size"}));
  EXPECT_EQ(body["country"], "DE");
  // This is the kubeconfig's 4, not the single connected context; only the pod and namespace
  // counts come from connected clusters.
  EXPECT_EQ(body["cluster_count"], 4);
  // The full number of pods is expected although the list asks for one item, so the count has to
  // come from what the answer says about the rest, not from the items received.
  const auto pods = cluster_->list_objects("v1", "Pod").size();
  EXPECT_EQ(body["pod_count"], pods);
  EXPECT_GT(body["namespace_count"].get<int>(), 3);
  // Two one-item lists reached the cluster for the counts, nothing else.
  const auto requests = cluster_->requests();
  std::size_t lists = 0;
  for (std::size_t i = cluster_requests; i < requests.size(); ++i) {
    EXPECT_NE(requests[i].query.find("limit=1"), std::string::npos) << requests[i].path;
    ++lists;
  }
  EXPECT_EQ(lists, 2u);
}

TEST_F(TelemetryReceiver, AnswersAndFailuresOfTheService) {
  // The 204 with no body, set in SetUp, counts as success; a 404 does not.
  EXPECT_TRUE(quillfen::kube::run_sync(telemetry::post_event(context, "{}")));
  receiver->route("/api/v1/telemetry", fakeupdates::answer("nope", 404));
  EXPECT_FALSE(quillfen::kube::run_sync(telemetry::post_event(context, "{}")));
  // Only country_code is read: a good answer that has the name country instead yields no value,
  // just as a 500 with HTML does.
  receiver->route("/api/v1/geo", fakeupdates::answer(R"({"country":"DE"})"));
  EXPECT_FALSE(quillfen::kube::run_sync(telemetry::fetch_country(context)).has_value());
  receiver->route("/api/v1/geo", fakeupdates::answer("<html>error</html>", 500));
  EXPECT_FALSE(quillfen::kube::run_sync(telemetry::fetch_country(context)).has_value());

  // A crash report without a country has no country member at all.
  receiver->route("/api/v1/telemetry", fakeupdates::answer("", 200));
  // The 404 set above had to be replaced first, and back() is then this report, the latest request
  // received.
  run_to_end(telemetry::send_error_event(
      context, telemetry::crash_event("std::logic_error", "disabled backtrace", "job")));
  const auto last = receiver->requests().back();
  EXPECT_EQ(ordered_json::parse(last.body).count("country"), 0u);
  EXPECT_EQ(ordered_json::parse(last.body).count("context"), 0u);

  // An address that is not https never leaves the program.
  const std::size_t before = receiver->request_count();
  telemetry::TelemetryContext plain = context;
  // The receiver's own http address passes because it is loopback. This one is neither loopback
  // nor https, so post_event must return false.
  plain.base_url = "http://t.invalid";
  EXPECT_FALSE(quillfen::kube::run_sync(telemetry::post_event(plain, "{}")));
  EXPECT_EQ(receiver->request_count(), before);
}
