#pragma once
// One string as a YAML scalar that the common readers all read back as that
// same string: YAML 1.2 readers (yaml-cpp) and YAML 1.1 ones (PyYAML,
// libyaml, and go-yaml behind kubectl, which also turn dates, sexagesimal
// numbers and words such as `on` into other types).
//
// `object_yaml`: `ScalarStyle`, `scalar_style`, `append_double_quoted`, `append_literal`.
#include <cstddef>
#include <string>
#include <string_view>

namespace quillfen::object_yaml {

enum class ScalarStyle {
  Plain,         // the text as it stands
  DoubleQuoted,  // "...", every character a reader could change escaped
  Literal,       // a literal block: "|", "|-" or "|+", with "2" when its first line starts blank
};

// The style `s` is written in. A mapping key is never a block.
ScalarStyle scalar_style(std::string_view s, bool key);

// Appends `s` in double quotes on one line. Bytes that are not UTF-8 are
// written as U+FFFD (YAML text is Unicode).
void append_double_quoted(std::string& out, std::string_view s);

// Appends the literal block of `s`, a text `scalar_style` gives `Literal`:
// its header, then each line on a line of its own, `indent` + 2 spaces in,
// where `indent` is the column of the mapping or sequence holding it. The
// caller's next line break ends the last line.
void append_literal(std::string& out, std::string_view s, std::size_t indent);

}  // namespace quillfen::object_yaml
