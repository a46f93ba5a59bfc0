// The collector manifest: the compiled-in text with its insertion points
// filled in one pass, so nothing put in is ever read as a marker again.
#include "core/collector_install/manifest.hpp"

#include <fmt/format.h>

#include <chrono>
#include <map>

#include "core/api_client/base64.hpp"
#include "core/config.hpp"
#include "core/embedded.hpp"
#include "core/text.hpp"
#include "core/version.hpp"

QUILLFEN_DECLARE_ASSET(quillfen_asset_collector_yaml)

namespace quillfen::collector_install {

namespace {

// Reading pod logs, in the rule engine's ClusterRole.
constexpr std::string_view kLogRule = R"(  # Reading pod logs keeps them after a pod is gone. It is still a read: the
  # lines go into the database and nowhere else.
  - apiGroups: [""]
    resources: ["pods/log"]
    verbs: ["get"]
)";

// The log stream's configuration, in the rule engine's ConfigMap.
constexpr std::string_view kLogConfig = R"(  vrox-logs.toml: |
    # The log stream runs as its own process with its own configuration and
    # shares nothing with the sampler but the database.
    [rules]
    min_level = 0

    [[targets]]
    name = "k8s-logs"
    provider = "kubernetes"
    interval = 30

    [[save]]
    type = "postgres"
    url = "VROX_PG_URL"
    origin = "quillfen-logs"
    retention = { logs = "48h" }
)";

// The log stream's Deployment; its image marker is the rule engine's image.
constexpr std::string_view kLogStreamDocument = R"(---
# The same rule-engine image in stream mode follows every pod's log and keeps
# the lines for 48 hours, so a crashed pod's last words outlive it.
apiVersion: apps/v1
kind: Deployment
metadata:
  name: quillfen-vrox-logs
  namespace: quillfen
spec:
  replicas: 1
  strategy:
    type: Recreate
  selector:
    matchLabels:
      app: quillfen-vrox-logs
  template:
    metadata:
      labels:
        app: quillfen-vrox-logs
        app.kubernetes.io/part-of: quillfen
        quillfen.example/database-client: "true"
    spec:
      serviceAccountName: quillfen-vrox
      securityContext:
        runAsNonRoot: true
        runAsUser: 1000
        runAsGroup: 1000
        fsGroup: 1000
        seccompProfile:
          type: RuntimeDefault
      containers:
        - name: vrox-logs
          image: "__VROX_IMAGE__"
          args:
            - logs
            - kubernetes://in-cluster
            - --stream
            - --stream-batch-lines
            - "200"
            - --stream-batch-ms
            - "1000"
            - --config-file
            - /etc/vrox/vrox-logs.toml
          env:
            - name: PG_PASSWORD
              valueFrom:
                secretKeyRef:
                  name: quillfen-postgres
                  key: password
            - name: VROX_PG_URL
              value: "postgres://vrox:$(PG_PASSWORD)@quillfen-postgres:5432/vrox?sslmode=disable"
          volumeMounts:
            - name: config
              mountPath: /etc/vrox
              readOnly: true
            - name: tmp
              mountPath: /tmp
          resources:
            requests:
              cpu: 50m
              memory: 96Mi
            limits:
              memory: 256Mi
          securityContext:
            allowPrivilegeEscalation: false
            readOnlyRootFilesystem: true
            capabilities:
              drop: ["ALL"]
      volumes:
        - name: config
          configMap:
            name: quillfen-vrox
        - name: tmp
          emptyDir: {}
)";

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// Fills every "{{NAME}}" of the template in one pass. A marker that is a
// line of its own is replaced with its line: a block value brings its own
// line ends, an empty one leaves no line behind.
std::string fill(std::string_view text, const std::map<std::string, std::string, std::less<>>& values) {
  std::string out;
  out.reserve(text.size() + 4096);
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t open = text.find("{{", at);
    if (open == std::string_view::npos) break;
    const std::size_t close = text.find("}}", open + 2);
    if (close == std::string_view::npos) break;
    const auto name = text.substr(open + 2, close - open - 2);
    auto value = values.find(name);
    if (value == values.end()) {
      out.append(text.substr(at, close + 2 - at));
      at = close + 2;
      continue;
    }
    const bool own_line = (open == 0 || text[open - 1] == '\n') && close + 2 < text.size() &&
                          text[close + 2] == '\n';
    out.append(text.substr(at, open - at));
    out.append(value->second);
    at = close + 2 + (own_line ? 1 : 0);
  }
  out.append(text.substr(at));
  return out;
}

std::string installed_at_lines() {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
  return fmt::format("      annotations:\n        quillfen.example/installed-at: \"{}\"\n",
                     seconds < 0 ? 0 : seconds);
}

}  // namespace

bool is_valid_image_ref(std::string_view text) {
  if (text.empty() || text.size() > 512) return false;
  for (unsigned char c : text) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '.' || c == '/' || c == ':' || c == '@' || c == '_';
    if (!ok) return false;
  }
  return true;
}

bool is_valid_secret_name(std::string_view text) {
  if (text.empty() || text.size() > 253) return false;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t dot = text.find('.', start);
    const auto part = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (part.empty() || part.front() == '-' || part.back() == '-') return false;
    for (unsigned char c : part)
      if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return true;
}

std::string collector_image(std::string_view version) {
  return fmt::format("{}:{}", text::trim(config::app_config().collector.image_repository),
                     text::trim(version));
}

std::string default_collector_image() { return collector_image(version::text()); }

std::string build_collector_manifest(const std::optional<std::string>& image,
                                     const CollectorOptions& options, std::string_view token_text,
                                     std::string_view password_text) {
  const std::string chosen =
      image && is_valid_image_ref(*image) ? *image : default_collector_image();
  std::string pull_secret;
  if (options.pull_secret && is_valid_secret_name(*options.pull_secret))
    pull_secret = fmt::format("      imagePullSecrets:\n        - name: \"{}\"\n", *options.pull_secret);
  const std::map<std::string, std::string, std::less<>> values = {
      {"PASSWORD", std::string(password_text)},
      {"TOKEN", std::string(token_text)},
      {"LOG_RULE", options.keep_logs ? std::string(kLogRule) : std::string()},
      {"LOG_CONFIG", options.keep_logs ? std::string(kLogConfig) : std::string()},
      {"DATABASE_IMAGE", std::string(kDatabaseImage)},
      {"RULE_ENGINE_IMAGE", std::string(kRuleEngineImage)},
      {"LOG_STREAM", options.keep_logs ? replace_all(std::string(kLogStreamDocument), "__VROX_IMAGE__",
                                                     kRuleEngineImage)
                                       : std::string()},
      // A ":latest" image changes the pod template on every install, so the
      // collector rolls and pulls the image again.
      {"INSTALLED_AT", chosen.ends_with(":latest") ? installed_at_lines() : std::string()},
      {"PULL_SECRET", pull_secret},
      {"COLLECTOR_IMAGE", chosen},
  };
  return fill(QUILLFEN_ASSET_VIEW(quillfen_asset_collector_yaml), values);
}

std::string render_manifest(const std::optional<std::string>& image, const CollectorOptions& options,
                            const CollectorCredentials& credentials) {
  return build_collector_manifest(image, options, kube::base64_encode(credentials.token),
                                  kube::base64_encode(credentials.password));
}

std::string manifest_preview(const std::optional<std::string>& image, const CollectorOptions& options) {
  return build_collector_manifest(image, options, kGeneratedAtInstall, kGeneratedAtInstall);
}

}  // namespace quillfen::collector_install
