// What metrics-server's objects and its pod's log say: any JSON, read as its
// APIService, its Deployment, its pod and its events (an array as several),
// and any text as a pod's log tail, gives facts and one status without
// throwing. A kubelet certificate failure found is one whole line of the
// text, trimmed; an image's version is the tag after its last colon; the
// container's arguments are its args' strings; and the status's log form is
// one line.
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/bounded_json.hpp"
#include "core/metrics_server/diagnosis.hpp"
#include "core/text.hpp"
#include "tests/fuzz/fuzz_target.hpp"

namespace {

using namespace quillfen;
using nlohmann::json;

void check_version(const std::string& image) {
  const auto version = metrics_server::image_version(image);
  if (!version) return;
  const std::string named = image.substr(0, image.find('@'));
  QUILLFEN_FUZZ_CHECK(version->find('/') == std::string::npos);
  QUILLFEN_FUZZ_CHECK(named.ends_with(":" + *version));
  QUILLFEN_FUZZ_CHECK(named.rfind(':') == named.size() - version->size() - 1);
}

void check_deployment(const json& object, const metrics_server::DeploymentFacts& d) {
  std::size_t strings = 0;
  if (const json* c = metrics_server::metrics_server_container(object)) {
    if (auto args = c->find("args"); args != c->end() && args->is_array())
      for (const auto& a : *args) strings += a.is_string();
  }
  QUILLFEN_FUZZ_CHECK(d.args.size() == strings);
  if (d.image) check_version(*d.image);
  (void)metrics_server::deployment_selector(object);
}

}  // namespace

QUILLFEN_FUZZ_TARGET(metrics_server) {
  const std::string text(fuzz::text_of(data, size));
  metrics_server::MetricsServerFacts facts;
  facts.messages.push_back(text);
  check_version(text);

  if (auto doc = bounded_json::parse(text)) {
    std::vector<json> objects;
    if (doc->is_array())
      objects.assign(doc->begin(), doc->end());
    else
      objects.push_back(*doc);
    for (const auto& o : objects) {
      facts.pods.push_back(metrics_server::pod_facts(o));
      (void)metrics_server::is_metrics_server_deployment(o, std::string("metrics-server"));
    }
    for (auto& m : metrics_server::warning_messages(objects))
      facts.messages.push_back(std::move(m));
    facts.api_service = metrics_server::apiservice_facts(*doc);
    if (!doc->is_array()) {
      facts.deployment = metrics_server::deployment_facts(*doc, "kube-system");
      check_deployment(*doc, *facts.deployment);
    }
  }

  const auto hit = metrics_server::classify_failure_in({text});
  if (hit) {
    QUILLFEN_FUZZ_CHECK(hit->find('\n') == std::string::npos);
    QUILLFEN_FUZZ_CHECK(text.find(*hit) != std::string::npos);
    QUILLFEN_FUZZ_CHECK(text::trim(*hit) == *hit);
  }

  const auto status = metrics_server::explain_status(facts);
  if (metrics_server::is_kubelet_certificate(status)) {
    const auto line = metrics_server::classify_failure_in(facts.messages);
    const auto& cause = std::get<metrics_server::NotReady>(status).cause;
    QUILLFEN_FUZZ_CHECK(line &&
                        std::get<metrics_server::cause::KubeletCertificate>(cause).line == *line);
  }
  if (const auto* found = metrics_server::found_of(status); found && facts.deployment)
    QUILLFEN_FUZZ_CHECK(found->name == facts.deployment->name);
  const auto log_form = metrics_server::debug_text(status);
  QUILLFEN_FUZZ_CHECK(log_form.find_first_of("\n\r") == std::string::npos);
  return 0;
}
