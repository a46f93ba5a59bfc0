// The small pieces every cause file shares: the entry constructors, the pod
// index of a run, and the text helpers the Kubernetes messages are read with.
#include <fmt/format.h>

#include <functional>

#include "app/diag_model/causes.hpp"
#include "app/ui/diag_text.hpp"
#include "core/text.hpp"

namespace quillfen::diag_logic {

// The table follows the enumerator values, so Storage = 9 picks the tenth key. A value past the
// end gets the nodes label instead of reading outside the array.
std::string_view problem_class_key(ProblemClass c) {
  static constexpr std::string_view kKeys[] = {
      "diagClassCrashloop", "diagClassImagepull", "diagClassOomkilled", "diagClassConfig",
      "diagClassUnschedulable", "diagClassNotready", "diagClassTraffic", "diagClassRollout",
      "diagClassJob", "diagClassStorage", "diagClassNodes"};
  const auto i = static_cast<std::size_t>(c);
  return i < std::size(kKeys) ? kKeys[i] : std::string_view("diagClassNodes");
}

namespace {
// Multiplying before each xor makes the position of a text count, so swapping namespace and name
// normally gives another hash. Unsigned overflow simply wraps.
std::size_t hash3(std::string_view a, std::string_view b, std::string_view c) {
  std::hash<std::string_view> h;
  std::size_t v = h(a);
  v = v * 1000003u ^ h(b);
  v = v * 1000003u ^ h(c);
  return v;
}
}  // namespace

std::size_t PodKeyHash::operator()(const PodKey& k) const {
  return hash3(k.context, k.namespace_, k.name);
}

std::size_t ViewKeyHash::operator()(const ViewKey& k) const {
  return hash3(k.context, k.namespace_, k.name);
}

namespace {
// A static object, so the reference that data() returns stays valid after the call.
const CauseData& empty_data() {
  static const CauseData data;
  return data;
}
}  // namespace

// Builds the lookups of one run. Keys are views and values are pointers into the caller's inputs,
// so those inputs must outlive this context and their rows must not move or change meanwhile.
// Calling data() here works because inputs is the first member and is already bound.
CauseContext::CauseContext(const CauseInputs& in, i18n::Language lang)
    : inputs(in), language(lang) {
  const auto& pods = data().pod_causes;
  pod_index.reserve(pods.size());
  // The first record of a pod wins, as a linear search would find it.
  for (const auto& p : pods) {
    pod_index.try_emplace(ViewKey{p.context, p.namespace_, p.name}, &p);
    // Unlike pod_index, this keeps every record, duplicates included, in input order. Pods without
    // an owner are left out.
    if (p.owner_name) owner_index[ViewKey{p.context, p.namespace_, *p.owner_name}].push_back(&p);
  }
  row_index.reserve(in.pods.size());
  // For rows the first duplicate wins, while events of the same object are all collected.
  for (const auto& r : in.pods) row_index.try_emplace(ViewKey{r.context, r.namespace_, r.name}, &r);
  for (const auto& e : in.events) event_index[ViewKey{e.context, e.namespace_, e.object}].push_back(&e);
}

const DiagPodRow* CauseContext::row(std::string_view context, std::string_view ns,
                                    std::string_view name) const {
  auto it = row_index.find(ViewKey{context, ns, name});
  return it == row_index.end() ? nullptr : it->second;
}

// The span points into the index, so it is valid only while this context lives. An object without
// events gives an empty span, not an error.
std::span<const DiagEventRow* const> CauseContext::events_of(std::string_view context,
                                                             std::string_view ns,
                                                             std::string_view object) const {
  auto it = event_index.find(ViewKey{context, ns, object});
  if (it == event_index.end()) return {};
  return it->second;
}

std::span<const PodCauseData* const> CauseContext::pods_owned_by(std::string_view context,
                                                                 std::string_view ns,
                                                                 std::string_view owner) const {
  auto it = owner_index.find(ViewKey{context, ns, owner});
  if (it == owner_index.end()) return {};
  return it->second;
}

// Without gathered data an empty record stands in, so callers can loop over it without a null
// check.
const CauseData& CauseContext::data() const {
  return inputs.data != nullptr ? *inputs.data : empty_data();
}

const PodCauseData* CauseContext::pod(std::string_view context, std::string_view ns,
                                      std::string_view name) const {
  auto it = pod_index.find(ViewKey{context, ns, name});
  return it == pod_index.end() ? nullptr : it->second;
}

ObjectKey object_key(std::string_view context, std::string_view ns, std::string_view kind,
                     std::string_view name) {
  return ObjectKey{std::string(context), std::string(ns), std::string(kind), std::string(name)};
}

CauseTarget pod_target(std::string_view context, std::string_view ns, std::string_view name) {
  return PodTarget{std::string(context), std::string(ns), std::string(name)};
}

// A first-seen stamp that is present but unparsable also falls through to the last-seen one.
std::optional<std::int64_t> event_time_ms(const DiagEventRow& event) {
  if (event.first_seen)
    if (auto t = diag_text::stamp_ms(*event.first_seen)) return t;
  if (event.last_seen)
    if (auto t = diag_text::stamp_ms(*event.last_seen)) return t;
  return std::nullopt;
}

// Both parts are views into text and live no longer than it. "app=web=1" gives "app" and "web=1";
// "=x" and "x" both give an empty key with "x".
std::pair<std::string_view, std::string_view> split_key_value(std::string_view text) {
  const auto eq = text.find('=');
  if (eq == std::string_view::npos) return {std::string_view(), text};
  return {text.substr(0, eq), text.substr(eq + 1)};
}

namespace detail {

// Keeps the byte length, so an offset found in the result also fits the source.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string lower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c >= 'A' && c <= 'Z') {
      out.push_back(static_cast<char>(c - 'A' + 'a'));
    } else if (s.compare(i, 3, "\xE2\x84\xAA") == 0) {  // KELVIN SIGN
      out.push_back('k');
      // Together with the loop's own step this passes all three bytes of the character. A sequence
      // cut off at the end of the text does not match, since compare clips its length, and is
      // copied byte by byte.
      i += 2;
    } else if (s.compare(i, 2, "\xC4\xB0") == 0) {  // LATIN CAPITAL I WITH DOT ABOVE
      out += "i\xCC\x87";
      i += 1;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string trim(std::string_view s) { return std::string(text::trim(s)); }

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

std::string decimal(std::int64_t v) { return fmt::format("{}", v); }

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (const auto& p : parts) {
    // A separator is added only once out holds text, so empty parts at the front leave no
    // separator behind.
    if (!out.empty()) out += separator;
    out += p;
  }
  return out;
}

std::int64_t age_since(const std::optional<std::string>& stamp, std::int64_t now_ms) {
  if (!stamp) return 0;
  auto t = diag_text::stamp_ms(*stamp);
  if (!t) return 0;
  // The 128-bit subtraction cannot overflow even for extreme stamps. With now_ms 90500 and a stamp
  // at 30000, 60500 / 1000 gives 60 seconds.
  const __int128 diff = (static_cast<__int128>(now_ms) - *t) / 1000;
  if (diff < 0) return 0;
  return diff > INT64_MAX ? INT64_MAX : static_cast<std::int64_t>(diff);
}

}  // namespace detail

}  // namespace quillfen::diag_logic
