// Bytes from base64, as the browser's protocols hand over bodies and
// pictures (the standard alphabet or the URL-safe one; padding and line
// breaks passed over).
#pragma once

#include <string>
#include <string_view>

namespace base64 {

std::string decode(std::string_view text);

}  // namespace base64
