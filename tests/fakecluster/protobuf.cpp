#include "tests/fakecluster/protobuf.hpp"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace quillfen::fakecluster {
namespace {

enum class Kind {
  Str,
  Bytes,
  Int,
  Bool,
  Msg,
  MapStr,
  MapBytes,
  MapQty,
  RepStr,
  RepMsg,
  IntOrStr,
  Qty,
  Time
};

struct Field {
  int num;
  const char* name;
  Kind kind;
  const char* msg = nullptr;
};

using Schema = std::map<std::string, std::vector<Field>>;

// Field numbers as the API types' generated.proto files give them.
const Schema& schema() {
  static const Schema s = {
      {"ObjectMeta",
       {{1, "name", Kind::Str},
        {2, "generateName", Kind::Str},
        {3, "namespace", Kind::Str},
        {5, "uid", Kind::Str},
        {6, "resourceVersion", Kind::Str},
        {11, "labels", Kind::MapStr},
        {12, "annotations", Kind::MapStr},
        {14, "finalizers", Kind::RepStr},
        {13, "ownerReferences", Kind::RepMsg, "OwnerReference"}}},
      {"OwnerReference",
       {{5, "apiVersion", Kind::Str},
        {1, "kind", Kind::Str},
        {3, "name", Kind::Str},
        {4, "uid", Kind::Str},
        {6, "controller", Kind::Bool},
        {7, "blockOwnerDeletion", Kind::Bool}}},
      {"SelfSubjectAccessReview",
       {{1, "metadata", Kind::Msg, "ObjectMeta"}, {2, "spec", Kind::Msg, "SSARSpec"}}},
      {"SSARSpec",
       {{1, "resourceAttributes", Kind::Msg, "ResourceAttributes"},
        {2, "nonResourceAttributes", Kind::Msg, "NonResourceAttributes"}}},
      {"ResourceAttributes",
       {{1, "namespace", Kind::Str},
        {2, "verb", Kind::Str},
        {3, "group", Kind::Str},
        {4, "version", Kind::Str},
        {5, "resource", Kind::Str},
        {6, "subresource", Kind::Str},
        {7, "name", Kind::Str}}},
      {"NonResourceAttributes", {{1, "path", Kind::Str}, {2, "verb", Kind::Str}}},
      {"SelfSubjectRulesReview",
       {{1, "metadata", Kind::Msg, "ObjectMeta"}, {2, "spec", Kind::Msg, "SSRRSpec"}}},
      {"SSRRSpec", {{1, "namespace", Kind::Str}}},
      {"SelfSubjectReview", {{1, "metadata", Kind::Msg, "ObjectMeta"}}},
      {"Namespace", {{1, "metadata", Kind::Msg, "ObjectMeta"}}},
      {"ConfigMap",
       {{1, "metadata", Kind::Msg, "ObjectMeta"},
        {2, "data", Kind::MapStr},
        {3, "binaryData", Kind::MapBytes},
        {4, "immutable", Kind::Bool}}},
      {"Secret",
       {{1, "metadata", Kind::Msg, "ObjectMeta"},
        {2, "data", Kind::MapBytes},
        {3, "type", Kind::Str},
        {4, "stringData", Kind::MapStr},
        {5, "immutable", Kind::Bool}}},
      {"ServiceAccount", {{1, "metadata", Kind::Msg, "ObjectMeta"}}},
      {"Deployment",
       {{1, "metadata", Kind::Msg, "ObjectMeta"}, {2, "spec", Kind::Msg, "DeploymentSpec"}}},
      {"DeploymentSpec",
       {{1, "replicas", Kind::Int},
        {2, "selector", Kind::Msg, "LabelSelector"},
        {3, "template", Kind::Msg, "PodTemplateSpec"},
        {4, "strategy", Kind::Msg, "DeploymentStrategy"},
        {5, "minReadySeconds", Kind::Int},
        {6, "revisionHistoryLimit", Kind::Int},
        {7, "paused", Kind::Bool},
        {9, "progressDeadlineSeconds", Kind::Int}}},
      {"DeploymentStrategy",
       {{1, "type", Kind::Str}, {2, "rollingUpdate", Kind::Msg, "RollingUpdate"}}},
      {"RollingUpdate", {{1, "maxUnavailable", Kind::IntOrStr}, {2, "maxSurge", Kind::IntOrStr}}},
      {"LabelSelector",
       {{1, "matchLabels", Kind::MapStr},
        {2, "matchExpressions", Kind::RepMsg, "LabelSelectorRequirement"}}},
      {"LabelSelectorRequirement",
       {{1, "key", Kind::Str}, {2, "operator", Kind::Str}, {3, "values", Kind::RepStr}}},
      {"PodTemplateSpec",
       {{1, "metadata", Kind::Msg, "ObjectMeta"}, {2, "spec", Kind::Msg, "PodSpec"}}},
      {"PodSpec",
       {{2, "containers", Kind::RepMsg, "Container"},
        {20, "initContainers", Kind::RepMsg, "Container"},
        {3, "restartPolicy", Kind::Str},
        {4, "terminationGracePeriodSeconds", Kind::Int},
        {6, "dnsPolicy", Kind::Str},
        {7, "nodeSelector", Kind::MapStr},
        {8, "serviceAccountName", Kind::Str},
        {10, "nodeName", Kind::Str},
        {19, "schedulerName", Kind::Str}}},
      {"Container",
       {{1, "name", Kind::Str},
        {2, "image", Kind::Str},
        {3, "command", Kind::RepStr},
        {4, "args", Kind::RepStr},
        {5, "workingDir", Kind::Str},
        {6, "ports", Kind::RepMsg, "ContainerPort"},
        {7, "env", Kind::RepMsg, "EnvVar"},
        {8, "resources", Kind::Msg, "ResourceRequirements"},
        {14, "imagePullPolicy", Kind::Str},
        {13, "terminationMessagePath", Kind::Str},
        {20, "terminationMessagePolicy", Kind::Str},
        {16, "stdin", Kind::Bool},
        {18, "tty", Kind::Bool}}},
      {"ContainerPort",
       {{1, "name", Kind::Str},
        {2, "hostPort", Kind::Int},
        {3, "containerPort", Kind::Int},
        {4, "protocol", Kind::Str}}},
      {"EnvVar", {{1, "name", Kind::Str}, {2, "value", Kind::Str}}},
      {"ResourceRequirements", {{1, "limits", Kind::MapQty}, {2, "requests", Kind::MapQty}}},
      {"Pod", {{1, "metadata", Kind::Msg, "ObjectMeta"}, {2, "spec", Kind::Msg, "PodSpec"}}},
      {"RoleBinding",
       {{1, "metadata", Kind::Msg, "ObjectMeta"},
        {2, "subjects", Kind::RepMsg, "Subject"},
        {3, "roleRef", Kind::Msg, "RoleRef"}}},
      {"Subject", {{1, "kind", Kind::Str}, {2, "apiGroup", Kind::Str}, {3, "name", Kind::Str}, {4, "namespace", Kind::Str}}},
      {"RoleRef", {{1, "apiGroup", Kind::Str}, {2, "kind", Kind::Str}, {3, "name", Kind::Str}}},
  };
  return s;
}

struct Reader {
  std::string_view data;
  std::size_t pos = 0;
  bool ok = true;

  bool done() const { return pos >= data.size() || !ok; }
  std::uint64_t varint() {
    std::uint64_t v = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      if (pos >= data.size()) {
        ok = false;
        return 0;
      }
      auto b = static_cast<std::uint8_t>(data[pos++]);
      v |= static_cast<std::uint64_t>(b & 0x7f) << shift;
      if (!(b & 0x80)) return v;
    }
    ok = false;
    return 0;
  }
  std::string_view bytes() {
    auto n = varint();
    if (!ok || pos + n > data.size()) {
      ok = false;
      return {};
    }
    auto out = data.substr(pos, n);
    pos += n;
    return out;
  }
  void skip(int wire) {
    if (wire == 0)
      varint();
    else if (wire == 2)
      bytes();
    else if (wire == 5)
      pos += 4;
    else if (wire == 1)
      pos += 8;
    else
      ok = false;
  }
};

std::pair<std::string, std::string_view> map_entry(std::string_view entry) {
  Reader r{entry};
  std::string key;
  std::string_view value;
  while (!r.done()) {
    auto tag = r.varint();
    int num = static_cast<int>(tag >> 3), wire = static_cast<int>(tag & 7);
    if (wire != 2) {
      r.skip(wire);
      continue;
    }
    if (num == 1)
      key = std::string(r.bytes());
    else if (num == 2)
      value = r.bytes();
    else
      r.skip(wire);
  }
  return {key, value};
}

std::string quantity(std::string_view msg) {
  Reader r{msg};
  while (!r.done()) {
    auto tag = r.varint();
    if ((tag >> 3) == 1 && (tag & 7) == 2) return std::string(r.bytes());
    r.skip(static_cast<int>(tag & 7));
  }
  return "";
}

json decode(const std::string& type, std::string_view msg) {
  json out = json::object();
  const auto& fields = schema().at(type);
  Reader r{msg};
  while (!r.done()) {
    auto tag = r.varint();
    int num = static_cast<int>(tag >> 3), wire = static_cast<int>(tag & 7);
    const Field* f = nullptr;
    for (const auto& x : fields)
      if (x.num == num) f = &x;
    if (!f) {
      r.skip(wire);
      continue;
    }
    switch (f->kind) {
      // Go writes zero values of plain fields; JSON leaves them out. Pointer
      // fields (replicas) keep theirs.
      case Kind::Int: {
        auto v = static_cast<std::int64_t>(r.varint());
        if (v != 0 || std::string_view(f->name) == "replicas") out[f->name] = v;
        break;
      }
      case Kind::Bool:
        if (r.varint() != 0) out[f->name] = true;
        break;
      case Kind::Str:
      case Kind::Qty: {
        auto v = std::string(r.bytes());
        if (!v.empty()) out[f->name] = v;
        break;
      }
      case Kind::Bytes:
        out[f->name] = base64_encode(r.bytes());
        break;
      case Kind::Msg: {
        json sub = decode(f->msg, r.bytes());
        if (!sub.empty()) out[f->name] = sub;
        break;
      }
      case Kind::RepMsg:
        out[f->name].push_back(decode(f->msg, r.bytes()));
        break;
      case Kind::RepStr:
        out[f->name].push_back(std::string(r.bytes()));
        break;
      case Kind::MapStr:
      case Kind::MapBytes:
      case Kind::MapQty: {
        auto [k, v] = map_entry(r.bytes());
        out[f->name][k] = f->kind == Kind::MapStr   ? json(std::string(v))
                          : f->kind == Kind::MapQty ? json(quantity(v))
                                                    : json(base64_encode(v));
        break;
      }
      case Kind::IntOrStr: {
        Reader ir{r.bytes()};
        std::int64_t type_ = 0, iv = 0;
        std::string sv;
        while (!ir.done()) {
          auto t = ir.varint();
          if ((t >> 3) == 1)
            type_ = static_cast<std::int64_t>(ir.varint());
          else if ((t >> 3) == 2)
            iv = static_cast<std::int64_t>(ir.varint());
          else if ((t >> 3) == 3)
            sv = std::string(ir.bytes());
          else
            ir.skip(static_cast<int>(t & 7));
        }
        out[f->name] = type_ == 1 ? json(sv) : json(iv);
        break;
      }
      case Kind::Time:
        r.skip(wire);
        break;
    }
  }
  if (!r.ok) return json::object();
  return out;
}

}  // namespace

std::optional<json> decode_protobuf(std::string_view body) {
  static constexpr std::string_view magic("k8s\0", 4);
  if (!body.starts_with(magic)) return std::nullopt;
  Reader r{body.substr(4)};
  std::string api_version, kind;
  std::string_view raw;
  while (!r.done()) {
    auto tag = r.varint();
    int num = static_cast<int>(tag >> 3), wire = static_cast<int>(tag & 7);
    if (num == 1 && wire == 2) {
      Reader tm{r.bytes()};
      while (!tm.done()) {
        auto t = tm.varint();
        if ((t >> 3) == 1)
          api_version = std::string(tm.bytes());
        else if ((t >> 3) == 2)
          kind = std::string(tm.bytes());
        else
          tm.skip(static_cast<int>(t & 7));
      }
    } else if (num == 2 && wire == 2) {
      raw = r.bytes();
    } else {
      r.skip(wire);
    }
  }
  if (!r.ok || !schema().contains(kind)) return std::nullopt;
  json out = decode(kind, raw);
  out["apiVersion"] = api_version;
  out["kind"] = kind;
  if (!out.contains("metadata")) out["metadata"] = json::object();
  return out;
}

}  // namespace quillfen::fakecluster
