#pragma once
// Opens a web address in the default browser. Only http and https addresses
// are opened, and the address goes to the opener as one argument, never
// through a shell.
#include <expected>
#include <string>
#include <string_view>

namespace quillfen::ui {

// True for "http://" or "https://" addresses without white space or control
// characters.
bool is_web_address(std::string_view url);
std::expected<void, std::string> open_url(std::string_view url);

}  // namespace quillfen::ui
