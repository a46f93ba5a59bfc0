// Label and field selectors as the API server parses and applies them.
#pragma once

#include <string>
#include <vector>

#include "tests/fakecluster/status.hpp"

namespace quillfen::fakecluster {

struct Requirement {
  enum class Op { Equals, NotEquals, In, NotIn, Exists, DoesNotExist, Gt, Lt };
  std::string key;
  Op op = Op::Equals;
  std::vector<std::string> values;
};

struct LabelSelector {
  std::vector<Requirement> requirements;
  bool matches(const json& labels) const;
};

Result<LabelSelector> parse_label_selector(const std::string& text);
// A selector from a workload's spec.selector (matchLabels, matchExpressions).
LabelSelector selector_from_json(const json& selector);
std::string selector_text(const json& selector);  // "app=x,tier in (a,b)"

struct FieldSelector {
  struct Term {
    std::string field;
    bool equal = true;
    std::string value;
  };
  std::vector<Term> terms;
  bool matches(const json& object) const;
};

// Only the fields the real server supports for `kind` are accepted.
Result<FieldSelector> parse_field_selector(const std::string& text, const std::string& kind);

}  // namespace quillfen::fakecluster
