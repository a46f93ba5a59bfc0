#pragma once
// The share dialog: one button per site opens its share page in the
// browser; another copies the product's address to the clipboard.
#include "app/i18n.hpp"

namespace quillfen::window {

// While `open` is set draws the dialog; clears it when the dialog closes.
// True in the frame in which the address was copied.
bool share_modal(i18n::Language language, bool& open);

}  // namespace quillfen::window
