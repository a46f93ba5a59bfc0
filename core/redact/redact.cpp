#include "core/redact/redact.hpp"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/bounded_json.hpp"
#include "core/redact/forms.hpp"
#include "core/redact/json_text.hpp"

namespace quillfen::redact {
namespace {

using forms::Edit;
using forms::Edits;
using json_text::Type;
using nlohmann::json;

constexpr std::string_view kLastApplied = "kubectl.kubernetes.io/last-applied-configuration";
// Pod templates sit a few levels down (CronJob: spec.jobTemplate.spec.template.spec);
// custom resources may nest them deeper, but not this deep.
constexpr int kMaxDepth = 48;
// The last-applied annotation of a last-applied annotation is followed once more, no further.
constexpr int kMaxAnnotationNesting = 2;
// JSON texts inside strings are read as JSON two levels down (an
// annotation's JSON, and JSON in one of its strings); deeper, as text.
constexpr int kMaxTextNesting = 2;

bool ascii_space(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

bool is_marker_value(const json& value) {
  return value.is_string() && forms::is_marker(value.get_ref<const std::string&>());
}

std::size_t mask(json& value) {
  if (is_marker_value(value)) return 0;
  value = redacted_marker(value);
  return 1;
}

json* member(json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

const json* member(const json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

// The edit replacing a whole text by its marker (nothing when it is one).
Edits whole(std::string_view text) {
  if (forms::is_marker(text)) return {};
  return Edits{{{0, text.size(), forms::marker(text.size())}}, 1};
}

// An environment variable's or an annotation's value that its name says
// is a credential (a credential word ends the name) and that is not
// plainly something else (DB_PASSWORD=$(DB_PASSWORD),
// GOOGLE_APPLICATION_CREDENTIALS=/etc/gcp/sa.json, MAX_TOKENS=4096, the
// name of a Secret under TLS_SECRET).
bool credential_under(std::string_view name, const json& value) {
  if (!forms::credential_name(name)) return false;
  return !value.is_string() || !forms::plain_value(name, value.get_ref<const std::string&>());
}

// ---- What an object's own rules mask whole ----

// The values an object's rules mask (the rest of its strings are scrubbed),
// and its last-applied copy, which is redacted as the object it is.
struct Plan {
  std::unordered_set<json*> masked;
  json* last_applied = nullptr;
};

void plan_all_values(json* map, Plan& plan) {
  if (!map || !map->is_object()) return;
  for (auto& value : *map) plan.masked.insert(&value);
}

// Every value under a secret-like key, whatever its shape: a number, a
// path or a boolean there is what the key says it is.
void plan_secret_keys(json* map, Plan& plan) {
  if (!map || !map->is_object()) return;
  for (auto& [key, value] : map->items())
    if (is_secret_key(key)) plan.masked.insert(&value);
}

void plan_env(json& container, Plan& plan) {
  json* env = member(container, "env");
  if (!env || !env->is_array()) return;
  for (auto& entry : *env) {
    const json* name = member(std::as_const(entry), "name");
    json* value = member(entry, "value");
    if (!name || !value || !name->is_string()) continue;
    const auto& text = name->get_ref<const std::string&>();
    if (credential_under(text, *value)) plan.masked.insert(value);
  }
}

// Every container list of a pod spec, wherever in the object the spec sits.
void plan_container_envs(json& node, int depth, Plan& plan) {
  if (depth > kMaxDepth) return;
  if (node.is_object()) {
    for (auto list : {"containers", "initContainers", "ephemeralContainers"}) {
      json* containers = member(node, list);
      if (!containers || !containers->is_array()) continue;
      for (auto& container : *containers) plan_env(container, plan);
    }
    for (auto& [key, value] : node.items())
      if (value.is_structured() && key != "metadata") plan_container_envs(value, depth + 1, plan);
  } else if (node.is_array()) {
    for (auto& value : node)
      if (value.is_structured()) plan_container_envs(value, depth + 1, plan);
  }
}

Plan plan_of(std::string_view kind, json& object) {
  Plan plan;
  if (kind == "Secret") {
    plan_all_values(member(object, "data"), plan);
    plan_all_values(member(object, "stringData"), plan);
  } else if (kind == "ConfigMap") {
    plan_secret_keys(member(object, "data"), plan);
    plan_secret_keys(member(object, "binaryData"), plan);
  }
  json* metadata = member(object, "metadata");
  json* annotations = metadata ? member(*metadata, "annotations") : nullptr;
  if (annotations && annotations->is_object()) {
    for (auto& [key, value] : annotations->items()) {
      if (key == kLastApplied)
        plan.last_applied = &value;
      else if (credential_under(key, value))
        plan.masked.insert(&value);
    }
  }
  plan_container_envs(object, 0, plan);
  return plan;
}

// ---- Strings and JSON texts ----

// The first character that is not a blank opens a JSON object or array.
bool opens_json(std::string_view text) {
  const auto first = std::find_if_not(text.begin(), text.end(), ascii_space);
  return first != text.end() && (*first == '{' || *first == '[');
}

Edits string_edits(std::string_view text, int level);
std::optional<Edits> last_applied_edits(std::string_view kind, std::string_view text, int nesting);

// The scrub of a JSON text's values in their places, every other byte kept.
// At `level` > 0 (a JSON text held in a string) a credential member's value
// is masked whole; every string is scrubbed as a string found at `level`.
// With a plan (the text is a copy of an object: the last-applied
// annotation), the object's rules mask what the plan names, the copy's
// managedFields go, and the copy's own last-applied copy is redacted in
// turn (`nesting` this copy's depth of such copies).
class TextWalk {
 public:
  TextWalk(const json_text::Text& doc, int level) : doc_(doc), level_(level) {}

  void with_plan(std::string_view kind, const Plan& plan, std::vector<json*> dom, int nesting) {
    kind_ = kind;
    plan_ = &plan;
    dom_ = std::move(dom);
    nesting_ = nesting;
  }

  Edits run() {
    std::vector<std::size_t> pending{0};
    while (!pending.empty()) {
      const std::size_t i = pending.back();
      pending.pop_back();
      const json_text::Node& node = doc_.nodes[i];
      if (plan_ && planned(i, node)) continue;
      if (node.type == Type::kString)
        in_string(node, string_edits(doc_.decoded(node), level_));
      else if (node.type == Type::kObject)
        object(i, node, pending);
      else if (node.type == Type::kArray)
        array(node, pending);
    }
    std::sort(out_.list.begin(), out_.list.end(),
              [](const Edit& a, const Edit& b) { return a.begin < b.begin; });
    return std::move(out_);
  }

 private:
  json* dom(std::size_t i) const { return plan_ && i < dom_.size() ? dom_[i] : nullptr; }

  // Edits of a string node's decoded text, put in their places.
  void in_string(const json_text::Node& node, Edits&& edits) {
    if (edits.count == 0) return;
    out_.count += edits.count;
    for (auto& e : doc_.in_source(node, edits.list)) out_.list.push_back(std::move(e));
  }

  // A value replaced by the marker `marker` (a string's inside, or the whole
  // of any other value, which becomes a string).
  void replace(const json_text::Node& node, const std::string& marker) {
    if (node.type == Type::kString)
      out_.list.push_back({node.begin + 1, node.end - 1, marker});
    else
      out_.list.push_back({node.begin, node.end, "\"" + marker + "\""});
    ++out_.count;
  }

  // What the object's plan does with a node; whether that is all of it.
  bool planned(std::size_t i, const json_text::Node& node) {
    json* value = dom(i);
    if (!value) return false;
    if (plan_->masked.contains(value)) {
      if (!is_marker_value(*value)) replace(node, redacted_marker(*value).get<std::string>());
      return true;
    }
    if (value != plan_->last_applied) return false;
    if (!value->is_string()) {
      replace(node, redacted_marker(*value).get<std::string>());
      return true;
    }
    const std::string text = doc_.decoded(node);
    auto edits = last_applied_edits(kind_, text, nesting_);
    in_string(node, edits ? std::move(*edits) : whole(text));
    return true;
  }

  void object(std::size_t i, const json_text::Node& node, std::vector<std::size_t>& pending) {
    const bool metadata = plan_ && i == metadata_node();
    for (std::size_t k = 0; k < node.children.size(); ++k) {
      const std::string& key = node.keys[k];
      const std::size_t c = node.children[k];
      const json_text::Node& child = doc_.nodes[c];
      if (metadata && key == "managedFields") {
        remove_member(node, k);
        continue;
      }
      if (level_ > 0 && forms::credential_member(key)) {
        if (child.type == Type::kString) {
          const std::string value = doc_.decoded(child);
          if (forms::member_string_masked(key, value)) {
            replace(child, forms::marker(value.size()));
            continue;
          }
        } else if (child.type == Type::kNumber && forms::member_number_masked(key)) {
          replace(child, forms::marker(child.end - child.begin));
          continue;
        }
      }
      pending.push_back(c);
    }
  }

  void array(const json_text::Node& node, std::vector<std::size_t>& pending) {
    std::vector<std::string> texts(node.children.size());
    for (std::size_t k = 0; k < node.children.size(); ++k)
      if (const json_text::Node& child = doc_.nodes[node.children[k]]; child.type == Type::kString)
        texts[k] = doc_.decoded(child);
    const std::vector<Edits> commands = forms::list_edits({texts.begin(), texts.end()});
    for (std::size_t k = 0; k < node.children.size(); ++k) {
      const std::size_t c = node.children[k];
      if (commands[k].count > 0 && !planned_mask(c)) {
        // The command line's edits, then the string's own scrub of what they left.
        const std::string once = forms::apply(texts[k], commands[k].list);
        Edits rest = string_edits(once, level_);
        const std::string done = rest.count > 0 ? forms::apply(once, rest.list) : once;
        in_string(doc_.nodes[c],
                  Edits{{{0, texts[k].size(), done}}, commands[k].count + rest.count});
        continue;
      }
      if (k > 0 && flag_value(node.children[k - 1], c)) continue;
      pending.push_back(c);
    }
  }

  // Whether the object's rules mask the node whole.
  bool planned_mask(std::size_t i) const {
    json* value = dom(i);
    return value && plan_->masked.contains(value);
  }

  // An argument list's flag and the value after it: whether the value was
  // masked as the credential the flag's name says it is.
  bool flag_value(std::size_t flag_node, std::size_t value_node) {
    const json_text::Node& f = doc_.nodes[flag_node];
    const json_text::Node& v = doc_.nodes[value_node];
    if (f.type != Type::kString || v.type != Type::kString) return false;
    if (planned_mask(value_node)) return false;
    const std::string flag = doc_.decoded(f);
    const forms::Flag kind = forms::flag_of(flag);
    if (kind == forms::Flag::kNone) return false;
    Edits e = forms::flag_value_edits(kind, flag, doc_.decoded(v));
    if (e.count == 0) return false;
    in_string(v, std::move(e));
    return true;
  }

  // The root object's "metadata" (0, the root, when there is none).
  std::size_t metadata_node() const {
    const json_text::Node& root = doc_.nodes[0];
    if (root.type != Type::kObject) return 0;
    for (std::size_t k = 0; k < root.keys.size(); ++k)
      if (root.keys[k] == "metadata") return root.children[k];
    return 0;
  }

  // A member taken out with the comma that joined it to a neighbour.
  void remove_member(const json_text::Node& object, std::size_t k) {
    const json_text::Node& value = doc_.nodes[object.children[k]];
    if (k > 0)
      out_.list.push_back({doc_.nodes[object.children[k - 1]].end, value.end, ""});
    else if (k + 1 < object.children.size())
      out_.list.push_back({object.key_begins[k], object.key_begins[k + 1], ""});
    else
      out_.list.push_back({object.key_begins[k], value.end, ""});
  }

  const json_text::Text& doc_;
  int level_;
  std::string_view kind_;
  const Plan* plan_ = nullptr;
  std::vector<json*> dom_;
  int nesting_ = 0;
  Edits out_;
};

// A JSON object or array held in a string, scrubbed in place; nothing when
// the text is no such JSON (or lies too deep to be read as one).
std::optional<Edits> json_string_edits(std::string_view text, int level) {
  if (level >= kMaxTextNesting || !opens_json(text)) return std::nullopt;
  auto doc = bounded_json::parse(text);
  if (!doc || !doc->is_structured()) return std::nullopt;
  auto read = json_text::read(text);
  if (!read) return std::nullopt;
  return TextWalk(*read, level + 1).run();
}

// A string's edits: as JSON when it holds a JSON object or array, else as
// text.
Edits string_edits(std::string_view text, int level) {
  if (auto e = json_string_edits(text, level)) return std::move(*e);
  Edits edits = forms::text_edits(text);
  if (edits.count == 0) return edits;
  // A masked span may have held all that kept the text from reading as
  // JSON: read as JSON now, it is what a second pass would find.
  const std::string once = forms::apply(text, edits.list);
  if (auto more = json_string_edits(once, level); more && more->count > 0)
    return Edits{{{0, text.size(), forms::apply(once, more->list)}}, edits.count + more->count};
  return edits;
}

// Each node of `doc` with the value `root` holds in its place; nothing when
// the two disagree.
std::optional<std::vector<json*>> values_of(const json_text::Text& doc, json& root) {
  std::vector<json*> out(doc.nodes.size(), nullptr);
  std::vector<std::pair<std::size_t, json*>> pending{{0, &root}};
  while (!pending.empty()) {
    auto [i, value] = pending.back();
    pending.pop_back();
    const json_text::Node& node = doc.nodes[i];
    out[i] = value;
    if (node.type == Type::kObject) {
      if (!value->is_object()) return std::nullopt;
      for (std::size_t k = 0; k < node.children.size(); ++k) {
        auto it = value->find(node.keys[k]);
        if (it == value->end()) return std::nullopt;
        pending.emplace_back(node.children[k], &*it);
      }
    } else if (node.type == Type::kArray) {
      if (!value->is_array() || value->size() != node.children.size()) return std::nullopt;
      for (std::size_t k = 0; k < node.children.size(); ++k)
        pending.emplace_back(node.children[k], &(*value)[k]);
    }
  }
  return out;
}

std::size_t redact(std::string_view kind, json& object, int nesting);

// The last-applied annotation's text (a copy of the object as JSON, at
// `nesting` copies deep) redacted by the object's rules, each masked value
// in its place; nothing when it is to be masked whole (no JSON, or too deep).
std::optional<Edits> last_applied_edits(std::string_view kind, std::string_view text, int nesting) {
  if (nesting >= kMaxAnnotationNesting) return std::nullopt;
  auto copy = bounded_json::parse(text);
  if (!copy) return std::nullopt;
  if (!copy->is_object()) return Edits{};
  auto doc = json_text::read(text);
  auto values = doc && !doc->duplicate_keys ? values_of(*doc, *copy) : std::nullopt;
  if (!values) {
    // A key given twice: the JSON reader keeps one of them and the text
    // both, so the copy is written again from what was redacted.
    const std::size_t n = redact(kind, *copy, nesting + 1);
    if (n == 0) return Edits{};
    return Edits{{{0, text.size(), copy->dump(-1, ' ', false, json::error_handler_t::replace)}}, n};
  }
  const Plan plan = plan_of(kind, *copy);
  TextWalk walk(*doc, 0);
  walk.with_plan(kind, plan, std::move(*values), nesting + 1);
  return walk.run();
}

std::size_t scrub_string(std::string& text) {
  Edits e = string_edits(text, 0);
  if (e.count > 0) text = forms::apply(text, e.list);
  return e.count;
}

// Every string under `root` but `skip` and what it holds; keys stay, and no
// value changes its type. In an argument list a flag's value is masked as
// what the flag's name says it is. Walked without recursion: an object as
// deep as its reader allows costs no stack.
std::size_t scrub_strings_under(json& root, const json* skip) {
  std::size_t n = 0;
  std::vector<json*> pending{&root};
  while (!pending.empty()) {
    json& node = *pending.back();
    pending.pop_back();
    if (&node == skip) continue;
    if (node.is_string()) {
      n += scrub_string(node.get_ref<std::string&>());
    } else if (node.is_object()) {
      for (auto& [key, value] : node.items()) pending.push_back(&value);
    } else if (node.is_array()) {
      std::vector<std::string_view> texts(node.size());
      for (std::size_t k = 0; k < node.size(); ++k)
        if (node[k].is_string()) texts[k] = node[k].get_ref<const std::string&>();
      const std::vector<Edits> commands = forms::list_edits(texts);
      for (std::size_t k = 0; k < node.size(); ++k) {
        json& value = node[k];
        if (commands[k].count > 0) {
          // The command line's edits; the string's own scrub follows.
          auto& text = value.get_ref<std::string&>();
          text = forms::apply(text, commands[k].list);
          n += commands[k].count;
          pending.push_back(&value);
          continue;
        }
        if (k > 0 && node[k - 1].is_string() && value.is_string()) {
          const auto& flag = node[k - 1].get_ref<const std::string&>();
          auto& text = value.get_ref<std::string&>();
          if (Edits e = forms::flag_value_edits(forms::flag_of(flag), flag, text); e.count > 0) {
            text = forms::apply(text, e.list);
            n += e.count;
            continue;
          }
        }
        pending.push_back(&value);
      }
    }
  }
  return n;
}

std::size_t redact_last_applied(std::string_view kind, json& value, int nesting) {
  if (!value.is_string()) return mask(value);
  auto& text = value.get_ref<std::string&>();
  auto edits = last_applied_edits(kind, text, nesting);
  if (!edits) return mask(value);
  // Only the masked values change: the rest stays as kubectl wrote it.
  if (edits->count > 0) text = forms::apply(text, edits->list);
  return edits->count;
}

std::size_t redact(std::string_view kind, json& object, int nesting) {
  if (!object.is_object()) return 0;
  if (json* metadata = member(object, "metadata"); metadata && metadata->is_object())
    metadata->erase("managedFields");
  const Plan plan = plan_of(kind, object);
  std::size_t n = 0;
  for (json* value : plan.masked) n += mask(*value);
  if (plan.last_applied) n += redact_last_applied(kind, *plan.last_applied, nesting);
  // Credentials sit in values under any name (a DSN in JAVA_OPTS, a bearer
  // token in a probe's header, a key in an annotation), so every string is
  // scrubbed; the last-applied copy was redacted above as the object it is.
  n += scrub_strings_under(object, plan.last_applied);
  return n;
}

}  // namespace

bool is_secret_key(std::string_view key) {
  static constexpr std::array<std::string_view, 5> words = {"password", "token", "secret", "key",
                                                            "credential"};
  const std::string folded = forms::folded(key);
  for (auto word : words)
    if (folded.find(word) != std::string::npos) return true;
  return false;
}

std::string marker_text(std::size_t bytes) {
  return forms::marker(bytes);
}

json redacted_marker(const json& value) {
  if (value.is_string()) return marker_text(value.get_ref<const std::string&>().size());
  return marker_text(value.dump(-1, ' ', false, json::error_handler_t::replace).size());
}

std::size_t redact_object_for_ai(std::string_view kind, json& object) {
  return redact(kind, object, 0);
}

std::size_t scrub_in_place(std::string& text) {
  Edits e = forms::text_edits(text);
  if (e.count > 0) text = forms::apply(text, e.list);
  return e.count;
}

std::size_t scrub_strings(json& value) {
  return scrub_strings_under(value, nullptr);
}

std::size_t scrub_addresses_in_place(std::string& text) {
  Edits e = forms::address_edits(text);
  if (e.count > 0) text = forms::apply(text, e.list);
  return e.count;
}

std::string scrub_text(std::string_view text) {
  std::string out(text);
  scrub_in_place(out);
  return out;
}

std::string without_secret(std::string_view text, std::string_view secret) {
  std::string out(text);
  if (!secret.empty()) {
    std::string masked;
    std::size_t from = 0;
    for (auto at = out.find(secret); at != std::string::npos; at = out.find(secret, from)) {
      masked.append(out, from, at - from);
      masked += marker_text(secret.size());
      from = at + secret.size();
    }
    if (from > 0) {
      masked.append(out, from, std::string::npos);
      out = std::move(masked);
    }
  }
  scrub_in_place(out);
  return out;
}

}  // namespace quillfen::redact
