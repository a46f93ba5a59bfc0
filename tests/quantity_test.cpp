// Resource quantities and the pod resource totals built on them.
#include "core/quantity.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "core/resources/pod_totals.hpp"
#include "tests/k8s_fixture.hpp"

using namespace quillfen;
using nlohmann::json;

namespace {

// One text and the number it should give. An empty `expected` means that the parser must refuse
// the text, which is different from expecting 0.
struct Case {
  const char* text;
  std::optional<double> expected;
};

// Runs one parser over a table of texts. It takes a plain function pointer, so the strict and the
// lenient readers share it as long as they have this signature.
void check(std::optional<double> (*parse)(std::string_view), const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    auto got = parse(c.text);
    if (!c.expected) {
      // The text after `<<` is produced only when the expectation fails, and then a value is
      // present, so the -1 merely satisfies `value_or`.
      EXPECT_FALSE(got.has_value()) << "'" << c.text << "' gave " << got.value_or(-1);
    } else {
      // Must come before the dereference below, as reading an empty optional is undefined. A
      // failure returns from `check` alone: the rest of this table is skipped, but the calling
      // test goes on.
      ASSERT_TRUE(got.has_value()) << "'" << c.text << "'";
      // Allows a few units of rounding in the last place, which scaled values such as 100u = 0.1
      // need. Equal infinities pass; NaN equals nothing, so it cannot be an expected value in a
      // table.
      EXPECT_DOUBLE_EQ(*got, *c.expected) << "'" << c.text << "'";
    }
  }
}

}  // namespace

// Results are in millicores: "1" is 1000, "1500000n" is 1500000 / 1e6 = 1.5. Space around the text
// is trimmed, but space before the suffix is refused. The range is checked after scaling: "9e307"
// is a finite double, yet times 1000 it is not, while "1.7e308m" needs no scaling up and passes.
// The no-break space literal is split in two because a hex escape would otherwise take in the
// digit 3.
TEST(Quantity, Cpu) {
  check(usage::parse_cpu_quantity, {
                                       {"250m", 250},
                                       {"1", 1000},
                                       {"0.5", 500},
                                       {"1500000n", 1.5},
                                       {"100u", 0.1},
                                       {" 1 ", 1000},
                                       {"\t2\n", 2000},
                                       {"\xc2\xa0"
                                        "3",
                                        3000},  // no-break space
                                       {"-1", -1000},
                                       {".5", 500},
                                       {"5.", 5000},
                                       {"1e3m", 1000},
                                       {"m", std::nullopt},
                                       {"n", std::nullopt},
                                       {"u", std::nullopt},
                                       {"", std::nullopt},
                                       {"   ", std::nullopt},
                                       {"inf", std::nullopt},
                                       {"nan", std::nullopt},
                                       {"1e999", std::nullopt},
                                       {"1 m", std::nullopt},
                                       {".", std::nullopt},
                                       {"1.2.3", std::nullopt},
                                       {"2k", std::nullopt},
                                       // finite numbers whose millicores are not
                                       {"9e307", std::nullopt},
                                       {"-9e307", std::nullopt},
                                       {"1.7e308m", 1.7e308},
                                   });
}

// Results are in bytes. Suffixes with an "i" are powers of 1024 (1.5Gi = 1.5 * 1073741824 =
// 1610612736), those without are powers of 1000, and both "k" and "K" are 1000. An "E" is read by
// what follows it: "3E" is a suffix, giving 3e18, "1E3" an exponent, giving 1000. A bare suffix or
// an exponent without digits is refused, and so is a product too large for a double, such as
// "1e300Ei".
TEST(Quantity, Memory) {
  check(usage::parse_memory_quantity, {
                                          {"1Ki", 1024},
                                          {"1.5Gi", 1610612736},
                                          {"2k", 2000},
                                          {"2K", 2000},
                                          {"1Pi", 1125899906842624.0},
                                          {"1Ei", 1152921504606846976.0},
                                          {"3E", 3e18},
                                          {"1E3", 1000},
                                          {"500m", 0.5},
                                          {"129e6", 129000000},
                                          {"128974848", 128974848},
                                          {"70Mi", 70 * 1048576.0},
                                          {"Ki", std::nullopt},
                                          {"1e", std::nullopt},
                                          {"nan", std::nullopt},
                                          {"1e400", std::nullopt},
                                          {"12 Mi", std::nullopt},
                                          {"", std::nullopt},
                                          {"1Xi", std::nullopt},
                                          // finite numbers whose bytes are not
                                          {"1e300Ei", std::nullopt},
                                          {"1e300E", std::nullopt},
                                          {"-1e300Pi", std::nullopt},
                                          {"1e300", 1e300},
                                      });
}

namespace {

// Builds a container spec. Passing `nullptr` gives a null JSON value, which leaves out that key
// altogether; `resources` itself is present even when it is empty.
json container(const char* name, json requests, json limits) {
  json c = {{"name", name}, {"resources", json::object()}};
  if (!requests.is_null()) c["resources"]["requests"] = requests;
  if (!limits.is_null()) c["resources"]["limits"] = limits;
  return c;
}

json load_fixture(const std::string& name) {
  return k8s_fixture(name);
}

}  // namespace

// The lenient pair reads texts as they stand: no trimming, a short suffix
// table, and the inf and nan words of the number grammar.
TEST(Quantity, LenientCpuAndMemory) {
  // The lenient readers can return infinity as a value: the CPU reader for "inf", and the memory
  // reader for "1e400", a number too large for a double that the strict reader refuses.
  const double inf = std::numeric_limits<double>::infinity();
  check(&usage::cpu_millicores_of, {{"250m", 250},
                                    {"1", 1000},
                                    {"0.5", 500},
                                    {"1500000n", 1.5},
                                    {"100u", 0.1},
                                    {"-1", -1000},
                                    {"inf", inf},
                                    {"m", std::nullopt},
                                    {"n", std::nullopt},
                                    {"u", std::nullopt},
                                    {"", std::nullopt},
                                    {"nan", std::nullopt},  // "na" before the n is no number
                                    {" 1", std::nullopt},
                                    {"1 ", std::nullopt},
                                    {"1e", std::nullopt}});
  // "K" is accepted and "k" is not, and still 2K is 2000, not 2048. "1Pi", "3E" and "500m" are
  // refused here although the strict reader takes them, so the two readers cannot be swapped
  // freely.
  check(&usage::memory_bytes_of, {{"1Ki", 1024},
                                  {"1.5Gi", 1610612736},
                                  {"16Mi", 16 * 1048576.0},
                                  {"1Ti", 1099511627776.0},
                                  {"2K", 2000},
                                  {"3M", 3e6},
                                  {"4G", 4e9},
                                  {"5T", 5e12},
                                  {"129e6", 129e6},
                                  {"1e400", inf},
                                  {"Ki", std::nullopt},
                                  {"2k", std::nullopt},
                                  {"1Pi", std::nullopt},
                                  {"3E", std::nullopt},
                                  {"500m", std::nullopt},
                                  {"1e", std::nullopt},
                                  {"12 Mi", std::nullopt},
                                  {" 1Ki", std::nullopt},
                                  {"", std::nullopt}});
  // Tested apart from the table because NaN compares unequal even to itself; `isnan` is the check
  // that works.
  auto nan = usage::memory_bytes_of("NaN");
  ASSERT_TRUE(nan.has_value());
  EXPECT_TRUE(std::isnan(*nan));
  // The strict readers refuse what the lenient ones let through.
  EXPECT_FALSE(usage::parse_cpu_quantity("inf"));
  EXPECT_FALSE(usage::parse_memory_quantity("nan"));
  // Compares the optional itself with the number, so a refused text would fail the expectation
  // instead of dereferencing nothing.
  EXPECT_EQ(usage::parse_memory_quantity("2k"), 2000);
}

// The total is the larger of two figures: the sum over containers that run together, and the
// largest plain init container, which runs before them.
TEST(PodTotals, SumsRunningContainersAndTakesLargestInit) {
  json spec = {
      {"containers",
       {container("a", {{"cpu", "100m"}}, nullptr), container("b", {{"cpu", "200m"}}, nullptr)}}};
  EXPECT_DOUBLE_EQ(*pod_totals::sum_pod_resources(spec).cpu_request_millicores, 300);

  // The sum is 100 + 200 = 300 and the init container alone asks for 500, so 500 wins.
  spec["initContainers"] = {container("init", {{"cpu", "500m"}}, nullptr)};
  EXPECT_DOUBLE_EQ(*pod_totals::sum_pod_resources(spec).cpu_request_millicores, 500);

  // A sidecar keeps running beside the others, so its share is added instead of compared: 100 +
  // 200 + 500 = 800.
  spec["initContainers"][0]["restartPolicy"] = "Always";  // now a sidecar
  EXPECT_DOUBLE_EQ(*pod_totals::sum_pod_resources(spec).cpu_request_millicores, 800);

  // The value is matched with its case, so this one counts as a plain init container again and the
  // total returns to max(300, 500) = 500.
  spec["initContainers"][0]["restartPolicy"] = "always";  // not a sidecar
  EXPECT_DOUBLE_EQ(*pod_totals::sum_pod_resources(spec).cpu_request_millicores, 500);
}

// Requests and limits treat gaps differently. Requests add up whatever is there; a limit total
// exists only if each running container has a readable limit, since one without a limit leaves the
// pod unbounded.
TEST(PodTotals, LimitsNeedEveryRunningContainer) {
  json spec = {{"containers",
                {container("a", {{"cpu", "100m"}, {"memory", "64Mi"}},
                           {{"memory", "128Mi"}, {"cpu", "bogus"}}),
                 container("b", {{"cpu", 7}}, nullptr)}}};
  auto b = pod_totals::sum_pod_resources(spec);
  EXPECT_DOUBLE_EQ(*b.cpu_request_millicores, 100);  // the JSON number counts as missing
  EXPECT_FALSE(b.cpu_limit_millicores);
  // Container "a" has a valid limit of 128Mi, but "b" has none, so there is no total. A partial
  // sum would look like a real bound.
  EXPECT_FALSE(b.memory_limit_bytes);
  EXPECT_DOUBLE_EQ(*b.memory_request_bytes, 64 * 1048576.0);
}

// Overhead is added on top of totals that exist, 100 + 250 = 350 for requests and 200 + 250 = 450
// for limits, but does not create a total by itself.
TEST(PodTotals, OverheadAndEmptyGroups) {
  json spec = {{"containers", {container("a", {{"cpu", "100m"}}, {{"cpu", "200m"}})}},
               {"overhead", {{"cpu", "250m"}}}};
  auto b = pod_totals::sum_pod_resources(spec);
  EXPECT_DOUBLE_EQ(*b.cpu_request_millicores, 350);
  EXPECT_DOUBLE_EQ(*b.cpu_limit_millicores, 450);

  // With no app containers the four totals stay empty, although the init container and the
  // overhead both name an amount.
  json only_init = {{"initContainers", {container("i", {{"cpu", "1"}}, {{"cpu", "1"}})}},
                    {"overhead", {{"cpu", "250m"}}}};
  auto none = pod_totals::sum_pod_resources(only_init);
  // Tests whether the optionals hold a value, not what it is; a total of zero would fail here.
  EXPECT_FALSE(none.cpu_request_millicores || none.cpu_limit_millicores ||
               none.memory_request_bytes || none.memory_limit_bytes);

  // The init container's request of one CPU only competes with an existing sum. Here the app
  // container requests nothing, so the result is empty, not 1000.
  json no_requests = {{"containers", {container("a", nullptr, nullptr)}},
                      {"initContainers", {container("i", {{"cpu", "1"}}, nullptr)}}};
  EXPECT_FALSE(pod_totals::sum_pod_resources(no_requests).cpu_request_millicores);
}

TEST(PodTotals, RecordedSidecarPod) {
  // init (333m, plain) vs sidecar 20m + app 30m: the plain init container wins
  // for requests; limits sum the sidecar and the app (20m + 230m).
  auto pod = load_fixture("po_sidecar.json");
  auto b = pod_totals::sum_pod_resources(pod["spec"]);
  EXPECT_DOUBLE_EQ(*b.cpu_request_millicores, 333);
  // The larger-of-two rule holds for limits as well: sidecar and app give 20 + 230 = 250, below
  // the 333 expected.
  EXPECT_DOUBLE_EQ(*b.cpu_limit_millicores, 333);
  EXPECT_DOUBLE_EQ(*b.memory_request_bytes, 333 * 1048576.0);
  EXPECT_DOUBLE_EQ(*b.memory_limit_bytes, 333 * 1048576.0);

  auto plain = load_fixture("po.json");
  auto p = pod_totals::sum_pod_resources(plain["spec"]);
  EXPECT_DOUBLE_EQ(*p.cpu_request_millicores, 100);
  // CPU and memory are totalled separately: this pod has no CPU limit, and its memory limit is
  // still reported.
  EXPECT_FALSE(p.cpu_limit_millicores);
  EXPECT_DOUBLE_EQ(*p.memory_limit_bytes, 170 * 1048576.0);
}
