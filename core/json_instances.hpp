#pragma once
// The JSON library's parser, lexer and serializer are compiled once, in
// core/json_instances.cpp: every file that parsed or dumped a document
// generated and optimised its own copy of them (about 30 translation units,
// 1.4 MB of duplicated code). The build includes this header first in every
// C++ file that links the parsers' library (cmake/parsers.cmake), so the
// declarations below come before any use; the members inlined where they are
// called are unchanged, only the out-of-line bodies are not generated again.
#include <nlohmann/json.hpp>

#include <string>

// how: `extern template` here, `template` in core/json_instances.cpp.
#define QUILLFEN_JSON_TEMPLATES(how)                                                          \
  how class nlohmann::detail::lexer<nlohmann::json,                                          \
    nlohmann::detail::iterator_input_adapter<std::string::const_iterator>>;                  \
  how class nlohmann::detail::lexer<nlohmann::json,                                          \
    nlohmann::detail::iterator_input_adapter<const char*>>;                                  \
  how class nlohmann::detail::lexer<nlohmann::json, nlohmann::detail::input_stream_adapter>;  \
  how class nlohmann::detail::parser<nlohmann::json,                                         \
    nlohmann::detail::iterator_input_adapter<std::string::const_iterator>>;                  \
  how class nlohmann::detail::parser<nlohmann::json,                                         \
    nlohmann::detail::iterator_input_adapter<const char*>>;                                  \
  how class nlohmann::detail::parser<nlohmann::json, nlohmann::detail::input_stream_adapter>; \
  how class nlohmann::detail::lexer<nlohmann::ordered_json,                                  \
    nlohmann::detail::iterator_input_adapter<std::string::const_iterator>>;                  \
  how class nlohmann::detail::parser<nlohmann::ordered_json,                                 \
    nlohmann::detail::iterator_input_adapter<std::string::const_iterator>>;                  \
  how class nlohmann::detail::json_sax_dom_parser<nlohmann::json>;                           \
  how class nlohmann::detail::json_sax_dom_callback_parser<nlohmann::json>;                  \
  how class nlohmann::detail::serializer<nlohmann::json>;                                    \
  how class nlohmann::detail::serializer<nlohmann::ordered_json>;

QUILLFEN_JSON_TEMPLATES(extern template)
