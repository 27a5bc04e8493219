// Checksums of downloads, from the system's own cryptography: OpenSSL on
// Linux, CNG on Windows.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace digest {

struct DigestError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The MD5 of the data, in base64 as storage servers publish it
// ("x-goog-hash: md5=…"). Throws DigestError when the system cannot compute it.
std::string md5_base64(std::string_view data);

}  // namespace digest
