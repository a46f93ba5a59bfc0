// Column preferences ("object_list_columns.json") and the resource types
// the type bar offers.
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "app/objects/objects_model.hpp"
#include "core/strict_json.hpp"

namespace quillfen::objects_model {

namespace {

// Goes through the JSON library so that quotes, backslashes and control characters come out
// escaped. The result includes the surrounding quotes. The text has to be valid UTF-8, because
// dump() throws on anything else.
std::string json_string(std::string_view s) {
  return nlohmann::json(std::string(s)).dump();
}

// The shortest text that reads back to the same float; a whole number
// keeps a ".0" so the file reads as a float.
std::string float_text(float v) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  std::string s(buf, end);
  // 120.0f prints as "120" and becomes "120.0", while 120.5 and 1e+20 already read as floats and
  // stay as they are. The 'n' in the search set catches "inf" and "nan".
  if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
  return s;
}

using strict_json::Kind;
using strict_json::Value;

// Used for error messages only. Both integer kinds share one name, so a message does not tell
// signed from unsigned.
std::string type_name(const Value& v) {
  switch (v.kind()) {
    case Kind::Null:
      return "null";
    case Kind::Bool:
      return "boolean";
    case Kind::Unsigned:
    case Kind::Signed:
      return "integer";
    case Kind::Float:
      return "floating point";
    case Kind::String:
      return "string";
    case Kind::Array:
      return "sequence";
    case Kind::Object:
      return "map";
  }
  return "value";
}

// All or nothing: the first element that is not a string fails the whole list, and the error names
// that element's type rather than the list's.
std::expected<std::vector<std::string>, std::string> read_strings(const Value& v) {
  if (v.kind() != Kind::Array) return std::unexpected("invalid type: " + type_name(v));
  std::vector<std::string> out;
  for (const auto item : v.items()) {
    if (item.kind() != Kind::String) return std::unexpected("invalid type: " + type_name(item));
    out.push_back(item.string());
  }
  return out;
}

// The index is a position in kMembers and, for the array form, the position in the array, so the
// cases have to stay in that order. Each case assigns its field only once the value has been read
// in full, so a failed read leaves that field as it was.
std::expected<void, std::string> read_member(ColumnPrefs& p, int index, const Value& v) {
  switch (index) {
    case 0: {
      auto list = read_strings(v);
      if (!list) return std::unexpected(list.error());
      p.order = std::move(*list);
      return {};
    }
    case 1: {
      auto list = read_strings(v);
      if (!list) return std::unexpected(list.error());
      p.hidden = {list->begin(), list->end()};
      return {};
    }
    case 2: {
      if (v.kind() != Kind::Object) return std::unexpected("invalid type: " + type_name(v));
      // Collected apart from the preferences so that one bad width does not leave a half-filled
      // map behind. Whole numbers are accepted next to floats, so 120 and 120.0 give the same
      // width.
      std::map<std::string, float> widths;
      for (const auto m : v.members()) {
        const Value w = m.value();
        double d = 0;
        if (w.kind() == Kind::Float)
          d = w.float_value();
        else if (w.kind() == Kind::Unsigned)
          d = static_cast<double>(w.unsigned_value());
        else if (w.kind() == Kind::Signed)
          d = static_cast<double>(w.signed_value());
        else
          return std::unexpected("invalid type: " + type_name(w));
        widths[m.key()] = static_cast<float>(d);
      }
      p.widths = std::move(widths);
      return {};
    }
    // This member has three states: true, false and unset. Null stands for unset, which is also
    // how column_prefs_json writes it.
    case 3:
      if (v.kind() == Kind::Null) {
        p.problems_first.reset();
        return {};
      }
      if (v.kind() != Kind::Bool) return std::unexpected("invalid type: " + type_name(v));
      p.problems_first = v.boolean();
      return {};
  }
  return {};
}

// The order is part of the format. A name's index picks the case in read_member, and the array
// form carries its values in this same order. A new member needs a case there and a larger bound
// in parse_column_prefs.
constexpr std::array<std::string_view, 4> kMembers = {"order", "hidden", "widths",
                                                      "problems_first"};

}  // namespace

// The name column always shows, even when a preferences file lists its key under "hidden".
bool is_column_hidden(const ColumnPrefs& prefs, ColumnId column) {
  if (column == ColumnId::Name) return false;
  return prefs.hidden.contains(std::string(column_key(column)));
}

void set_column_hidden(ColumnPrefs& prefs, ColumnId column, bool hidden) {
  const std::string key(column_key(column));
  // Asking to hide the name column takes the erase branch, so a stray entry for it is removed
  // instead of added.
  if (hidden && column != ColumnId::Name)
    prefs.hidden.insert(key);
  else
    prefs.hidden.erase(key);
}

// A stored width counts only when it is finite and at least 24. Anything else gives the column's
// default, not the nearest allowed width: a stored 20 yields default_width, not 24. There is no
// upper limit here.
float column_width(const ColumnPrefs& prefs, ColumnId column) {
  auto it = prefs.widths.find(std::string(column_key(column)));
  if (it != prefs.widths.end() && std::isfinite(it->second) && it->second >= 24.0f) {
    return it->second;
  }
  return default_width(column);
}

// Sorts the columns of a set by their position in the stored order. A column the order does not
// mention gets the position one past its end. With the order b, a and the set a, c, b the
// positions are 1, 2 and 0, so the result is b, a, c.
std::vector<ColumnId> visible_columns(const ColumnPrefs& prefs, std::span<const ColumnId> set) {
  std::vector<std::pair<std::size_t, ColumnId>> keyed;
  for (ColumnId c : set) {
    if (is_column_hidden(prefs, c)) continue;
    auto it = std::find(prefs.order.begin(), prefs.order.end(), column_key(c));
    keyed.emplace_back(static_cast<std::size_t>(it - prefs.order.begin()), c);
  }
  // The sort has to be stable: all unlisted columns share one position and should keep the order
  // the set gives them.
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<ColumnId> out;
  out.reserve(keyed.size());
  for (const auto& [pos, c] : keyed) out.push_back(c);
  return out;
}

// Rebuilds the stored order from the columns on screen. Dragging A to after C in A B C D first
// gives B C D, finds C at index 1, adds one for "after" and inserts at 2, which makes B C A D.
void move_column(ColumnPrefs& prefs, std::span<const ColumnId> displayed, ColumnId dragged,
                 ColumnId target, bool after) {
  if (dragged == target) return;
  auto has = [&](ColumnId c) {
    return std::find(displayed.begin(), displayed.end(), c) != displayed.end();
  };
  // Both columns must be on screen. Without the check, a missing target would be found at the end
  // of the list, and "after" would then insert past it.
  if (!has(dragged) || !has(target)) return;
  std::vector<ColumnId> list;
  for (ColumnId c : displayed)
    if (c != dragged) list.push_back(c);
  // The target is looked up after the dragged column has been taken out, so the index needs no
  // correction for the direction of the drag.
  auto it = std::find(list.begin(), list.end(), target);
  std::size_t index = static_cast<std::size_t>(it - list.begin()) + (after ? 1 : 0);
  list.insert(list.begin() + static_cast<std::ptrdiff_t>(index), dragged);
  std::vector<std::string> order;
  for (ColumnId c : list) order.emplace_back(column_key(c));
  // Keys that are not on screen, such as hidden columns, follow the displayed ones in their old
  // relative order, so moving a column does not forget them.
  for (const auto& key : prefs.order) {
    if (std::find(order.begin(), order.end(), key) == order.end()) order.push_back(key);
  }
  prefs.order = std::move(order);
}

// Writes the members in the order of kMembers, indented by two spaces and without a final line
// break. Empty collections stay on one line as [] or {}. The text is built by hand so that widths
// go through float_text.
std::string column_prefs_json(const ColumnPrefs& prefs) {
  std::string out = "{\n  \"order\": ";
  auto string_list = [&](auto begin, auto end) {
    if (begin == end) {
      out += "[]";
      return;
    }
    out += "[\n";
    for (auto it = begin; it != end; ++it) {
      out += "    " + json_string(*it);
      // JSON allows no comma after the last element, so each step looks one ahead to choose the
      // line ending.
      out += std::next(it) == end ? "\n" : ",\n";
    }
    out += "  ]";
  };
  string_list(prefs.order.begin(), prefs.order.end());
  out += ",\n  \"hidden\": ";
  string_list(prefs.hidden.begin(), prefs.hidden.end());
  out += ",\n  \"widths\": ";
  if (prefs.widths.empty()) {
    out += "{}";
  } else {
    out += "{\n";
    for (auto it = prefs.widths.begin(); it != prefs.widths.end(); ++it) {
      out += "    " + json_string(it->first) + ": ";
      out += std::isfinite(it->second) ? float_text(it->second) : "null";
      out += std::next(it) == prefs.widths.end() ? "\n" : ",\n";
    }
    out += "  }";
  }
  out += ",\n  \"problems_first\": ";
  out += prefs.problems_first ? (*prefs.problems_first ? "true" : "false") : "null";
  out += "\n}";
  return out;
}

// Accepts an object with named members or an array with the values by position. Members left out
// keep their defaults in both forms, so an array of two sets only the order and the hidden
// columns. Any error discards everything read so far.
std::expected<ColumnPrefs, std::string> parse_column_prefs(std::string_view text) {
  auto doc = strict_json::parse(text);
  if (!doc) return std::unexpected(doc.error().text());
  ColumnPrefs prefs;
  const Value root = doc->root;
  if (root.kind() == Kind::Object) {
    std::array<bool, 4> seen{};
    for (const auto m : root.members()) {
      auto it = std::find(kMembers.begin(), kMembers.end(), m.key());
      // Unknown names are passed over before the duplicate check, so they neither fail the parse
      // nor count as repeated.
      if (it == kMembers.end()) continue;
      const int index = static_cast<int>(it - kMembers.begin());
      if (seen[index]) return std::unexpected(fmt::format("duplicate field `{}`", m.key()));
      seen[index] = true;
      auto r = read_member(prefs, index, m.value());
      if (!r) return std::unexpected(r.error());
    }
  } else if (root.kind() == Kind::Array) {
    if (root.size() > 4) {
      return std::unexpected(fmt::format("invalid length {}, expected 4 elements", root.size()));
    }
    int i = 0;
    for (const auto item : root.items()) {
      auto r = read_member(prefs, i++, item);
      if (!r) return std::unexpected(r.error());
    }
  } else {
    return std::unexpected("invalid type: " + type_name(root) + ", expected struct ColumnPrefs");
  }
  // Checked last, so a bad member is reported ahead of text that follows the document.
  if (doc->trailing) return std::unexpected(doc->trailing->text());
  return prefs;
}

// Does not report failure: a file that cannot be opened and one that does not parse both give
// default preferences. One bad member is enough to make the whole file count as unparsable.
ColumnPrefs load_column_prefs(const std::string& folder) {
  std::ifstream in(std::filesystem::path(folder) / kColumnPrefsFile, std::ios::binary);
  if (!in) return {};
  std::stringstream ss;
  ss << in.rdbuf();
  auto prefs = parse_column_prefs(ss.str());
  return prefs ? std::move(*prefs) : ColumnPrefs{};
}

// Writes a temporary file next to the target and renames it over the target, so a reader finds
// either the old content or the new, not a part of it. The process id in the name keeps two
// running programs from writing to the same temporary file.
bool save_column_prefs(const std::string& folder, const ColumnPrefs& prefs) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // The error is not looked at here: when the folder is missing and cannot be made, opening the
  // temporary file fails below.
  fs::create_directories(folder, ec);
  const fs::path target = fs::path(folder) / kColumnPrefsFile;
  const fs::path temp = fs::path(folder) / fmt::format(".{}.{}.tmp", kColumnPrefsFile, getpid());
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << column_prefs_json(prefs);
    // Flushing forces the buffered text out, so a write error shows before the rename replaces the
    // old file. The enclosing block then closes the stream ahead of the rename.
    if (!out.flush()) return false;
  }
  fs::rename(temp, target, ec);
  if (ec) {
    fs::remove(temp, ec);
    return false;
  }
  return true;
}

// --- resource types ---------------------------------------------------------

VersionRank version_rank(std::string_view version) {
  // Splits a version into a major number, a stage and a stage number. "v2beta1" gives major 2,
  // stage 1, number 1, and "v1alpha3" gives 1, 0 and 3. A version with neither word keeps the
  // stage that VersionRank starts with.
  VersionRank rank;
  if (version.starts_with('v')) version.remove_prefix(1);
  std::size_t i = 0;
  while (i < version.size() && version[i] >= '0' && version[i] <= '9') ++i;
  {
    std::uint32_t major = 0;
    auto [p, ec] = std::from_chars(version.data(), version.data() + i, major);
    // No digits, or more than 32 bits can hold, count as major 0.
    rank.major = (i > 0 && ec == std::errc() && p == version.data() + i) ? major : 0;
  }
  std::string_view rest = version.substr(i);
  if (rest.size() < 4) return rank;
  std::string_view tail;
  if (rest.starts_with("beta")) {
    rank.stage = 1;
    tail = rest.substr(4);
  } else if (rest.starts_with("alpha")) {
    rank.stage = 0;
    tail = rest.substr(5);
  } else {
    return rank;
  }
  // from_chars takes no plus sign, so it is removed first and "beta+2" reads like "beta2".
  if (tail.starts_with('+')) tail.remove_prefix(1);
  std::uint32_t n = 0;
  auto [p, ec] = std::from_chars(tail.data(), tail.data() + tail.size(), n);
  // The number counts only if it fills the whole tail: "beta2x" gives 0, not 2.
  rank.number = (!tail.empty() && ec == std::errc() && p == tail.data() + tail.size()) ? n : 0;
  return rank;
}

std::vector<ApiResourceInfoWithContexts> collect_resource_types(
    const std::vector<ApiResourceInfoWithContexts>& discovered) {
  // The pointers refer to elements of the discovered list, which stays unchanged during the call.
  // Entries are copied only once the winner of each group and kind is known.
  std::map<std::pair<std::string, std::string>, const ApiResourceInfoWithContexts*> kept;
  for (const auto& e : discovered) {
    // A slash in the plural marks a subresource such as "pods/log", which is not a type to list by
    // itself.
    if (e.plural.find('/') != std::string::npos) continue;
    // These kinds, like the reviews below, are Kubernetes requests that are created and not
    // listed, so a table of them would have nothing to show.
    if (e.kind == "TokenRequest" || e.kind == "Eviction" || e.kind == "Binding") continue;
    if (e.kind.ends_with("Review")) continue;
    auto [it, inserted] = kept.try_emplace({e.group, e.kind}, &e);
    // The higher version wins in whichever order the two arrive: v2 replaces v1, and v1 does not
    // replace v2. On equal rank the entry found first stays.
    if (!inserted && version_rank(e.version) > version_rank(it->second->version)) {
      it->second = &e;
    }
  }
  std::vector<ApiResourceInfoWithContexts> out;
  out.reserve(kept.size());
  for (const auto& [key, e] : kept) out.push_back(*e);
  // The map runs by group and then kind, while the result is ordered by kind and then group.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    return std::tie(a.kind, a.group) < std::tie(b.kind, b.group);
  });
  return out;
}

}  // namespace quillfen::objects_model
