#pragma once
// Texts of chart values: millicores as the charts' axes and read-outs write
// them, and history windows (local clock times are local_clock's).
//
// `chart_text`: chart value texts (`format_millicores`; bytes are `diag_text::bytes_text`),
// history window texts.
#include <cstdint>
#include <optional>
#include <string>

#include "app/i18n.hpp"

namespace quillfen::chart_text {

// "—", "0m", one decimal below 10 with a fraction above 0.05 ("2.5m"),
// whole millicores below 1000 ("250m"), else cores ("1.5 vCPU", "12 vCPU").
std::string format_millicores(std::optional<double> millicores);
// Bytes are written by diag_text::bytes_text, the program's one byte text.
// A history window: rounded hours below 48 h ("6 h"), else days ("7d").
std::string window_text(i18n::Language language, std::uint64_t seconds);

}  // namespace quillfen::chart_text
