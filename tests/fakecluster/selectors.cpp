/*
 * Turns selector text, or the JSON selector of a workload, into lists of conditions and tests JSON
 * objects against them. Both parsers cut their text into terms with split_terms, look for an
 * operator in each term and answer a bad one with a bad-request error. The two matches methods
 * join the conditions with AND, so a selector with no conditions accepts every object.
 * selector_from_json builds a LabelSelector without going through text, and selector_text writes
 * such a JSON selector as text. Nothing is shared between calls except a constant table of field
 * names per kind.
 */
#include "tests/fakecluster/selectors.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <set>

namespace quillfen::fakecluster {
namespace {

std::string trim(std::string s) {
  // For blank input b is npos, and the test below returns before it can serve as a start position.
  auto b = s.find_first_not_of(" \t");
  auto e = s.find_last_not_of(" \t");
  return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

// Splits on commas that are not inside parentheses.
std::vector<std::string> split_terms(const std::string& text) {
  std::vector<std::string> out;
  int depth = 0;
  std::string cur;
  for (char c : text) {
    if (c == '(') ++depth;
    if (c == ')') --depth;
    // The comma in "tier in (a,b)" is met at depth 1 and kept, so "tier in (a,b),app=x" gives two
    // terms, not three.
    if (c == ',' && depth == 0) {
      out.push_back(trim(cur));
      cur.clear();
    } else {
      cur += c;
    }
  }
  // Blank text gives no terms, but a trailing comma gives a final empty one: "a=1," becomes "a=1"
  // and "", and both parsers then refuse the empty term.
  if (!trim(cur).empty() || !out.empty()) out.push_back(trim(cur));
  return out;
}

bool valid_key(const std::string& k) {
  if (k.empty()) return false;
  // The cast matters: isalnum is undefined for a negative char, which a non-ASCII byte can be.
  return std::all_of(k.begin(), k.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.' ||
           c == '/';
  });
}

// Walks one object level per dotted part, so "status.phase" looks up "status" and then "phase"
// inside it. Gives nullptr when a part is missing or its parent is no object. The result points
// into o and is good only while o lives unchanged.
const json* path(const json& o, const std::string& dotted) {
  const json* cur = &o;
  std::size_t start = 0;
  while (start <= dotted.size()) {
    auto dot = dotted.find('.', start);
    std::string part = dotted.substr(start, dot == std::string::npos ? dot : dot - start);
    if (!cur->is_object()) return nullptr;
    auto it = cur->find(part);
    if (it == cur->end()) return nullptr;
    cur = &*it;
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return cur;
}

// Renders a field as the text a selector compares with. A missing field and a null both become "",
// so "spec.nodeName=" selects pods without a node; a number takes its JSON form, 3 becoming "3".
std::string field_value(const json& o, const std::string& field) {
  const json* v = path(o, field);
  if (!v || v->is_null()) return "";
  if (v->is_string()) return v->get<std::string>();
  if (v->is_boolean()) return v->get<bool>() ? "true" : "false";
  return v->dump();
}

const std::set<std::string>& fields_for(const std::string& kind) {
  static const std::map<std::string, std::set<std::string>> table = {
      {"Pod",
       {"spec.nodeName", "spec.restartPolicy", "spec.schedulerName", "spec.serviceAccountName",
        "spec.hostNetwork", "status.phase", "status.podIP", "status.podIPs",
        "status.nominatedNodeName"}},
      {"Event",
       {"involvedObject.kind", "involvedObject.namespace", "involvedObject.name",
        "involvedObject.uid", "involvedObject.apiVersion", "involvedObject.resourceVersion",
        "involvedObject.fieldPath", "reason", "reportingComponent", "source", "type"}},
      {"Node", {"spec.unschedulable"}},
      {"Secret", {"type"}},
      {"Namespace", {"status.phase"}},
      {"ReplicaSet", {"status.replicas"}},
      {"ReplicationController", {"status.replicas"}},
      {"Job", {"status.successful"}},
      {"CertificateSigningRequest", {"spec.signerName"}},
  };
  // Kinds outside the table share this empty set. Both objects are static, so the returned
  // reference stays good after the call.
  static const std::set<std::string> none;
  auto it = table.find(kind);
  return it == table.end() ? none : it->second;
}

}  // namespace

bool LabelSelector::matches(const json& labels) const {
  for (const auto& r : requirements) {
    // A label whose value is not a string counts as absent.
    bool has = labels.is_object() && labels.contains(r.key) && labels[r.key].is_string();
    std::string v = has ? labels[r.key].get<std::string>() : "";
    auto in = [&] { return std::find(r.values.begin(), r.values.end(), v) != r.values.end(); };
    switch (r.op) {
      case Requirement::Op::Equals:
      case Requirement::Op::In:
        if (!has || !in()) return false;
        break;
      case Requirement::Op::NotEquals:
      case Requirement::Op::NotIn:
        // An absent label passes: "tier!=db" accepts an object that has no tier at all.
        if (has && in()) return false;
        break;
      case Requirement::Op::Exists:
        if (!has) return false;
        break;
      case Requirement::Op::DoesNotExist:
        if (has) return false;
        break;
      case Requirement::Op::Gt:
      case Requirement::Op::Lt: {
        if (!has || r.values.empty()) return false;
        try {
          // Compared as integers, so "10" is greater than "9", which a text comparison would deny.
          // stoll throws on text that does not start with a number or is out of range, and the
          // catch turns that into no match.
          long long a = std::stoll(v), b = std::stoll(r.values[0]);
          if (r.op == Requirement::Op::Gt ? !(a > b) : !(a < b)) return false;
        } catch (...) {
          return false;
        }
        break;
      }
    }
  }
  return true;
}

Result<LabelSelector> parse_label_selector(const std::string& text) {
  LabelSelector sel;
  if (trim(text).empty()) return sel;
  auto fail = [&](const std::string& why) {
    return std::unexpected(bad_request(fmt::format("unable to parse requirement: {}", why)));
  };
  for (const std::string& term : split_terms(text)) {
    if (term.empty()) return fail("found '', expected: identifier");
    Requirement r;
    std::size_t p;
    if (term[0] == '!') {
      r.key = trim(term.substr(1));
      r.op = Requirement::Op::DoesNotExist;
    } else if ((p = term.find(" notin ")) != std::string::npos ||
               (p = term.find(" in ")) != std::string::npos) {
      // p may come from either search, so the text at p decides which operator it was. For "tier
      // in (a,b)" p is 4, the key is "tier", and the rest starts at 4 + 4 = 8 with the
      // parenthesis.
      bool notin = term.compare(p, 7, " notin ") == 0;
      r.key = trim(term.substr(0, p));
      r.op = notin ? Requirement::Op::NotIn : Requirement::Op::In;
      std::string rest = trim(term.substr(p + (notin ? 7 : 4)));
      if (rest.size() < 2 || rest.front() != '(' || rest.back() != ')')
        return fail(fmt::format("found '{}', expected: '('", rest));
      std::string inner = rest.substr(1, rest.size() - 2);
      std::size_t start = 0;
      while (true) {
        auto c = inner.find(',', start);
        std::string v = trim(inner.substr(start, c == std::string::npos ? c : c - start));
        // Empty entries are dropped, so "()" leaves no values: In then matches nothing and NotIn
        // matches everything.
        if (!v.empty()) r.values.push_back(v);
        if (c == std::string::npos) break;
        start = c + 1;
      }
    } else if ((p = term.find("!=")) != std::string::npos) {
      // The two-character operators are tried before the lone '='. Otherwise "a!=b" would get the
      // key "a!", and "a==b" the value "=b".
      r.key = trim(term.substr(0, p));
      r.op = Requirement::Op::NotEquals;
      r.values.push_back(trim(term.substr(p + 2)));
    } else if ((p = term.find("==")) != std::string::npos) {
      r.key = trim(term.substr(0, p));
      r.values.push_back(trim(term.substr(p + 2)));
    } else if ((p = term.find('=')) != std::string::npos) {
      r.key = trim(term.substr(0, p));
      r.values.push_back(trim(term.substr(p + 1)));
    } else if ((p = term.find('>')) != std::string::npos) {
      r.key = trim(term.substr(0, p));
      r.op = Requirement::Op::Gt;
      r.values.push_back(trim(term.substr(p + 1)));
    } else if ((p = term.find('<')) != std::string::npos) {
      r.key = trim(term.substr(0, p));
      r.op = Requirement::Op::Lt;
      r.values.push_back(trim(term.substr(p + 1)));
    } else {
      r.key = term;
      r.op = Requirement::Op::Exists;
    }
    // Also catches terms with no key, such as "=x" or a lone "!", and a bare term with a space
    // inside.
    if (!valid_key(r.key)) return fail(fmt::format("invalid label key \"{}\"", r.key));
    sel.requirements.push_back(std::move(r));
  }
  return sel;
}

LabelSelector selector_from_json(const json& selector) {
  LabelSelector sel;
  if (!selector.is_object()) return sel;
  // A plain label map without matchLabels is read as the labels themselves. If the selector has
  // only matchExpressions, the loop meets that array as a value and passes over it because it is
  // no string.
  const json& ml = selector.contains("matchLabels") ? selector["matchLabels"] : selector;
  if (ml.is_object())
    for (const auto& [k, v] : ml.items())
      if (v.is_string()) sel.requirements.push_back({k, Requirement::Op::Equals, {v}});
  for (const auto& e : selector.value("matchExpressions", json::array())) {
    Requirement r;
    r.key = e.value("key", "");
    std::string op = e.value("operator", "");
    r.op = op == "In"       ? Requirement::Op::In
           : op == "NotIn"  ? Requirement::Op::NotIn
           : op == "Exists" ? Requirement::Op::Exists
                            : Requirement::Op::DoesNotExist;
    r.values = e.value("values", std::vector<std::string>{});
    sel.requirements.push_back(std::move(r));
  }
  return sel;
}

std::string selector_text(const json& selector) {
  std::vector<std::string> parts;
  if (!selector.is_object()) return "";
  // value() returns a copy and items() only refers to it, so the copy needs a name to outlive the
  // loop. A plain label map is not read here, unlike in selector_from_json.
  const json match = selector.value("matchLabels", json::object());
  for (const auto& [k, v] : match.items())
    if (v.is_string()) parts.push_back(k + "=" + v.get<std::string>());
  for (const auto& e : selector.value("matchExpressions", json::array())) {
    std::string op = e.value("operator", "");
    std::string key = e.value("key", "");
    auto values = e.value("values", std::vector<std::string>{});
    if (op == "In" || op == "NotIn")
      parts.push_back(
          fmt::format("{} {} ({})", key, op == "In" ? "in" : "notin", fmt::join(values, ",")));
    else if (op == "Exists")
      parts.push_back(key);
    else
      parts.push_back("!" + key);
  }
  return fmt::format("{}", fmt::join(parts, ","));
}

bool FieldSelector::matches(const json& object) const {
  for (const auto& t : terms) {
    std::string v = field_value(object, t.field);
    // For "status.phase!=Running" on a Pending pod the comparison is false and so is equal; they
    // agree, and the term holds.
    if ((v == t.value) != t.equal) return false;
  }
  return true;
}

Result<FieldSelector> parse_field_selector(const std::string& text, const std::string& kind) {
  FieldSelector sel;
  if (trim(text).empty()) return sel;
  for (const std::string& term : split_terms(text)) {
    FieldSelector::Term t;
    std::size_t p;
    if ((p = term.find("!=")) != std::string::npos) {
      t.field = trim(term.substr(0, p));
      t.equal = false;
      t.value = trim(term.substr(p + 2));
    } else if ((p = term.find("==")) != std::string::npos) {
      t.field = trim(term.substr(0, p));
      t.value = trim(term.substr(p + 2));
    } else if ((p = term.find('=')) != std::string::npos) {
      t.field = trim(term.substr(0, p));
      t.value = trim(term.substr(p + 1));
    } else {
      return std::unexpected(
          bad_request(fmt::format("invalid selector: '{}'; can't understand '{}'", text, term)));
    }
    // The two metadata fields are open to every kind, the rest come from the table. Refusing here
    // gives the client an error instead of an empty list.
    if (t.field != "metadata.name" && t.field != "metadata.namespace" &&
        !fields_for(kind).contains(t.field))
      return std::unexpected(bad_request(fmt::format("field label not supported: {}", t.field)));
    sel.terms.push_back(std::move(t));
  }
  return sel;
}

}  // namespace quillfen::fakecluster
