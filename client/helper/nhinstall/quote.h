// "%q": a text as the installer's complaints quote it.
#pragma once

#include <string>
#include <string_view>

namespace nhinstall {

// The text in double quotes, with backslash escapes for quotes, backslashes, control characters,
// characters that print as nothing visible, and bytes that are not UTF-8.
std::string Quote(std::string_view text);

}  // namespace nhinstall
