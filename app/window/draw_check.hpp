#pragma once
// Whether the toolkit's OpenGL renderer draws at all. A driver that makes an
// OpenGL 3.3 context but cannot compile the toolkit's shaders leaves every
// frame empty, and the toolkit only says so on standard error: the window
// would stay a dark rectangle while the program lived on.
#include <optional>
#include <string>

namespace quillfen::draw_check {

// Draws one frame holding a white square into a target of its own and reads
// it back: called where a frame would begin, after the backends' NewFrame,
// with the toolkit's renderer initialised and its context current. None
// when the square came out, or when no picture could be had to tell;
// otherwise the reason, in a sentence that ends the program.
std::optional<std::string> toolkit_draw_failure();

}  // namespace quillfen::draw_check
