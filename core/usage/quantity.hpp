#pragma once
// Kubernetes resource quantities ("250m", "1.5Gi", "129e6") as plain numbers:
// CPU in millicores, memory and storage in bytes.
#include <optional>
#include <string_view>

namespace quillfen::usage {

// Strict CPU reader: trims white space, accepts only digits, signs, '.' and
// exponents in the number part, and the suffixes m, u and n (none = cores).
// Returns millicores, or nothing for text that is not a finite quantity.
std::optional<double> parse_cpu_quantity(std::string_view text);

// Strict memory reader: binary suffixes Ki..Ei, decimal k/K, M, G, T, P, E,
// and m (thousandths of a byte); no suffix = bytes.
std::optional<double> parse_memory_quantity(std::string_view text);

}  // namespace quillfen::usage
