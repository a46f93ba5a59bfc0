#pragma once
// The value texts of the diagnostics rows under the names the views use.
// They are the program's one set of amount and time texts
// (app/ui/diag_text.hpp), not copies: a quantity reads the same in every view.
#include "app/ui/diag_text.hpp"

namespace quillfen::diag_views {

using diag_text::format_local_datetime;
using diag_text::format_millicores;
// Bytes in binary units: "—", "0", "512 B", "1.5 Ki", "150 Mi".
inline std::string format_bytes(std::optional<double> bytes) {
  return diag_text::bytes_text(bytes);
}

}  // namespace quillfen::diag_views
