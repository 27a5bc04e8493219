// UTF-8 inside the program, UTF-16 at the Windows interfaces. Windows only.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace sys {

// Throw std::invalid_argument for bytes that are not UTF-8, or UTF-16 with
// a lone surrogate: a name that cannot be converted must never turn into a
// different name.
std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

// The arguments as one command line that a program's C runtime, which
// splits it by the rules of CommandLineToArgvW, reads back unchanged.
std::wstring command_line(const std::vector<std::wstring>& args);

// The system's own description of an error code, as UTF-8.
std::string error_text(unsigned long code);

}  // namespace sys
