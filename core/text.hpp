#pragma once
// Plain text helpers over UTF-8: the one white-space rule of the program.
//
// `text`: the one `trim`: Unicode white space off both ends of UTF-8 text (the HTTP reader's
// `trim_ows` keeps to HTTP's blanks and tabs by that grammar); `lower_case` by the Unicode
// simple case mapping.
#include <cstddef>
#include <string>
#include <string_view>

namespace quillfen::text {

// Whether a Unicode White_Space character (ASCII space, \t..\r, U+0085,
// U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000)
// starts at `pos`; its length in bytes goes to `len`.
bool space_at(std::string_view s, std::size_t pos, std::size_t& len);

// `s` without the white space (as space_at) at either end.
std::string_view trim(std::string_view s);

// `s` with every letter lower-cased by the Unicode simple (one to one) case
// mapping, as the C library's UTF-8 locale knows it; ASCII only where the
// system has no such locale. Bytes that are no UTF-8 stay as they are.
std::string lower_case(std::string_view s);
// Appends one code point to `out` in UTF-8.
void append_utf8(std::string& out, char32_t cp);

}  // namespace quillfen::text
