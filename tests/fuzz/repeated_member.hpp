#pragma once
// Whether a JSON text names a member twice in one object: there simdjson's
// first member wins and nlohmann's last, so two readers of one text may
// rightly disagree.
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

namespace quillfen::fuzz {

class RepeatedMember : public nlohmann::json_sax<nlohmann::json> {
 public:
  bool repeated = false;
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override {
    keys_.emplace_back();
    return true;
  }
  bool key(string_t& name) override {
    if (!keys_.back().insert(name).second) repeated = true;
    return true;
  }
  bool end_object() override {
    keys_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  std::vector<std::set<std::string>> keys_;
};

// True when `text` is JSON that names a member twice in one object.
inline bool names_a_member_twice(const std::string& text) {
  RepeatedMember repeats;
  nlohmann::json::sax_parse(text, &repeats);
  return repeats.repeated;
}

}  // namespace quillfen::fuzz
