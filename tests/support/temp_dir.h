// A new folder of a test's own, removed with its content at the end of
// the scope. Needs nothing but the system layer, so that the platform tests
// (also built for Windows) share it.
#pragma once

#include <filesystem>
#include <string>

namespace testenv {

struct TempDir {
    std::filesystem::path path;
    // The folder's name: the given UTF-8 text and a random number.
    explicit TempDir(const std::string& utf8_name);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
};

}  // namespace testenv
