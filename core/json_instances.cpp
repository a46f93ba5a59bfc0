// The one copy of the JSON library's parser, lexer and serializer that every
// other file uses (core/json_instances.hpp says why).
#include "core/json_instances.hpp"

QUILLFEN_JSON_TEMPLATES(template)
