#pragma once
// Kubernetes resource quantities ("250m", "1.5Gi", "129e6") as plain numbers:
// CPU in millicores, memory and storage in bytes.
//
// `usage`: resource quantity readers: strict `parse_cpu_quantity` (millicores),
// `parse_memory_quantity` (bytes); lenient `cpu_millicores_of`, `memory_bytes_of` (no trimming,
// short suffix table, inf/nan words).
#include <optional>
#include <string_view>

namespace quillfen::usage {

// Lenient CPU reader: the text as it stands (no trimming), the suffixes m,
// u and n (none = cores); the number may be an inf or nan word. Returns
// millicores, or nothing for text that does not read.
std::optional<double> cpu_millicores_of(std::string_view text);

// Lenient memory reader: Ki, Mi, Gi, Ti and K, M, G, T (upper case only);
// no suffix = bytes; nothing else is a suffix, and nothing is trimmed.
std::optional<double> memory_bytes_of(std::string_view text);

// Strict CPU reader: trims white space, accepts only digits, signs, '.' and
// exponents in the number part, and the suffixes m, u and n (none = cores).
// Returns millicores, or nothing for text that is not a finite quantity.
std::optional<double> parse_cpu_quantity(std::string_view text);

// Strict memory reader: binary suffixes Ki..Ei, decimal k/K, M, G, T, P, E,
// and m (thousandths of a byte); no suffix = bytes.
std::optional<double> parse_memory_quantity(std::string_view text);

}  // namespace quillfen::usage
