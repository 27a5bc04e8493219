// Names each case of a table after its `name` in test listings and
// filters.
#pragma once

#include <string>

namespace testenv {

inline constexpr auto case_name = [](const auto& info) { return std::string(info.param.name); };

}  // namespace testenv
