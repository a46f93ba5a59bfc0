/*
 * Returns the version text that the build defines as QUILLFEN_VERSION.
 */
#include "core/version.hpp"

namespace quillfen::version {
std::string_view text() { return QUILLFEN_VERSION; }
}  // namespace quillfen::version
