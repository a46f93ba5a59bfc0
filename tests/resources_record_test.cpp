// The two JSON forms of a summary row and the reading of pod moments.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/object_summary.hpp"

using namespace quillfen;
using nlohmann::json;

namespace {
std::string text_of(const ObjectSummary& s) {
  std::string out;
  s.write_json(out);
  return out;
}
}  // namespace

TEST(Record, ConfigMapRow) {
  ObjectSummary s;
  s.name = "cm";
  s.kind = "ConfigMap";
  s.configmap_details = ConfigMapDetails{3};
  const auto text = text_of(s);
  // An unset namespace or status is written as null, while the details of other kinds are left out
  // altogether.
  EXPECT_EQ(text, R"({"name":"cm","namespace":null,"kind":"ConfigMap","age":"","labels":{},)"
                  R"("context":"","status":null,"api_group":"","api_version":"",)"
                  R"("resource_plural":"","configmap_details":{"data_count":3}})");
  // The text form is valid JSON equal to the value form.
  EXPECT_EQ(json::parse(text), s.serialize());
  // nlohmann's object sorts its names, so the value form begins with age where the text begins
  // with name. The two forms can therefore be compared as parsed values but not as strings.
  EXPECT_EQ(s.serialize().dump().substr(0, 6), R"({"age")");
}

TEST(Record, PodRowBothForms) {
  ObjectSummary s;
  s.name = "p\"q\n";
  s.namespace_ = "ns";
  s.labels = {{"b", "2"}, {"a", "1"}, {"c", "3"}};
  PodDetails p;
  p.phase = "Running";
  // 3000000000 is above 2147483647, the largest signed 32-bit number, so the count has to stay 64
  // bits wide all the way to the text.
  p.containers.push_back({"c", true, 3000000000LL, "Running", std::nullopt});
  p.bounds.cpu_request_millicores = 250.0;
  // JSON has no infinity. The text must say null, and serialize() must give null too, or the
  // comparison of the two forms below would fail.
  p.bounds.memory_limit_bytes = std::numeric_limits<double>::infinity();
  p.timeline.push_back({"2024-01-01T00:00:00Z", PodMomentKind::ContainerExited, "c", false, true,
                        -1, "Error", std::nullopt});
  s.pod_details = p;
  // Two details blocks on one row let the test check their order and that each block's name is
  // written once.
  s.node_details = NodeDetails{};
  const auto text = text_of(s);
  EXPECT_NE(text.find(R"("labels":{"a":"1","b":"2","c":"3"})"), std::string::npos);
  EXPECT_NE(text.find(R"("restart_count":3000000000)"), std::string::npos);
  EXPECT_NE(text.find(R"("cpu_request_millicores":250.0)"), std::string::npos);
  EXPECT_NE(text.find(R"("memory_limit_bytes":null)"), std::string::npos);
  EXPECT_NE(text.find(R"("kind":"ContainerExited")"), std::string::npos);
  EXPECT_NE(text.find(R"("containers":[{"name":"c")"), std::string::npos);
  // The row's own texts hold no space, so one found here could come only from the layout.
  EXPECT_EQ(text.find(' '), std::string::npos);
  EXPECT_EQ(text.rfind(R"("node_details")"), text.find(R"("node_details")"));
  EXPECT_LT(text.find(R"("pod_details")"), text.find(R"("node_details")"));
  EXPECT_EQ(json::parse(text), s.serialize());
  const auto value_text = s.serialize().dump();
  // Sorted names put pod_details before status, the reverse of the written text, where the details
  // come last.
  EXPECT_LT(value_text.find(R"("pod_details")"), value_text.find(R"("status")"));

  std::vector<ObjectSummary> rows{s, s};
  std::string list;
  write_json_list(rows, list);
  EXPECT_EQ(list, "[" + text + "," + text + "]");
  std::string empty;
  write_json_list({}, empty);
  EXPECT_EQ(empty, "[]");
}

// Texts are escaped as the value form prints them, wherever the escaped
// byte falls in the text.
TEST(Record, TextEscapesMatchTheValueForm) {
  // The length 8 keeps the zero byte inside the text; without it the string would end at "nul".
  // The last case holds bytes that are written unescaped: a two-byte UTF-8 letter and 0x7f.
  const std::string cases[] = {"",
                               "plain",
                               "\"",
                               "a\\b",
                               "\"quoted\" in the middle",
                               std::string("nul\0byte", 8),
                               "\x01\x1f\b\f\n\r\t",
                               "tab at end\t",
                               "caf\xc3\xa9 \x7f"};
  for (const auto& text : cases) {
    ObjectSummary s;
    s.name = text;
    // The same text serves as label name and value, so the escaping of names is checked along with
    // that of values.
    s.labels = {{text, text}};
    const auto written = text_of(s);
    const auto value = json(text).dump();
    // The 8 is the length of {"name": ahead of the escaped text.
    EXPECT_EQ(written.substr(0, 8 + value.size()), R"({"name":)" + value) << value;
    EXPECT_NE(written.find(R"("labels":{)" + value + ":" + value + "}"), std::string::npos)
        << value;
    EXPECT_EQ(json::parse(written), s.serialize()) << value;
  }
}

TEST(Record, EmptyPodDetails) {
  ObjectSummary s;
  EXPECT_EQ(s.pod_details, std::nullopt);
  ObjectSummary copy = s;
  copy.pod_details.emplace().phase = "Running";
  EXPECT_NE(copy, s);
  ObjectSummary deep = copy;
  deep.pod_details->phase = "Pending";
  EXPECT_EQ(copy.pod_details->phase, "Running");  // copies are deep
  s.pod_details = PodDetails{};
  auto v = s.serialize();
  // Empty lists are written as [] and bounds as an object of nulls, so a reader finds these
  // members even on a pod with nothing to tell.
  EXPECT_EQ(v["pod_details"]["containers"], json::array());
  EXPECT_EQ(v["pod_details"]["timeline"], json::array());
  EXPECT_EQ(v["pod_details"]["bounds"], json({{"cpu_request_millicores", nullptr},
                                              {"cpu_limit_millicores", nullptr},
                                              {"memory_request_bytes", nullptr},
                                              {"memory_limit_bytes", nullptr}}));
}

TEST(Record, MomentReading) {
  PodMoment m{"t", PodMomentKind::Ready, std::nullopt, false, false, 5, std::nullopt, "msg"};
  std::string text;
  m.write_json(text);
  EXPECT_EQ(PodMoment::parse(text), m);
  EXPECT_EQ(json::parse(text), m.serialize());

  // The array form gives the members by position: at, kind, container, init, previous. The three
  // optional ones after them may be left off.
  auto array_form = PodMoment::from_json(json::array({"t", "Scheduled", "c", true, false}));
  ASSERT_TRUE(array_form);
  EXPECT_EQ(array_form->container, "c");
  EXPECT_TRUE(array_form->init);

  // Optional members may be absent and an unknown name such as "extra" is ignored, but at, kind,
  // init and previous are required, as the refusals below show.
  auto minimal = PodMoment::from_json(
      {{"at", "t"}, {"kind", "Deleting"}, {"init", false}, {"previous", true}, {"extra", 1}});
  ASSERT_TRUE(minimal);
  EXPECT_FALSE(minimal->exit_code || minimal->container || minimal->reason || minimal->message);

  auto bad_kind = PodMoment::from_json(
      {{"at", "t"}, {"kind", "Running"}, {"init", false}, {"previous", false}});
  ASSERT_FALSE(bad_kind);
  // The error lists kinds that would have been accepted, "Running" being a container state and no
  // moment.
  EXPECT_NE(bad_kind.error().find("ContainerStarted"), std::string::npos);
  EXPECT_FALSE(PodMoment::from_json({{"at", "t"}, {"kind", "Ready"}, {"init", false}}));
  EXPECT_FALSE(
      PodMoment::from_json({{"at", 1}, {"kind", "Ready"}, {"init", false}, {"previous", false}}));
  EXPECT_FALSE(PodMoment::parse(text + " x"));
  EXPECT_TRUE(PodMoment::parse(text + " \n"));

  // An entry that cannot be read is dropped without failing the list: the middle one has no kind,
  // so two of three remain.
  auto list = pod_moments_from_json(json::array({m.serialize(), {{"at", "t"}}, m.serialize()}));
  EXPECT_EQ(list.size(), 2u);
  EXPECT_FALSE(deserialize_pod_moment_kind("ready"));
  EXPECT_EQ(deserialize_pod_moment_kind("NotReady"), PodMomentKind::NotReady);
}
