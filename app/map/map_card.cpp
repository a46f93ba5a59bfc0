/*
 * Turns a CPU figure into display text, as whole millicores or as cores set into the caller's
 * template.
 */
#include "app/map/map_card.hpp"

#include <cstdio>

namespace quillfen::graph_card {

std::string cpu_text(double millicores, std::string_view cores_template) {
  char buf[64];
  if (millicores < 1000) {
    std::snprintf(buf, sizeof buf, "%.0fm", millicores);
    return buf;
  }
  std::snprintf(buf, sizeof buf, "%.2f", millicores / 1000);
  std::string out(cores_template);
  const std::string_view key = "{value}";
  // The search resumes after the inserted number, so that text is not scanned again.
  for (std::size_t at = out.find(key); at != std::string::npos; at = out.find(key, at))
    out.replace(at, key.size(), buf), at += std::string_view(buf).size();
  return out;
}

}  // namespace quillfen::graph_card
