// Reading a small file that a user keeps by hand, without trusting what
// lies at its path: a folder, a FIFO or a device is refused before it could
// block or flood the reader, and so is a file larger than a limit.
#pragma once

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace files {

struct ReadError : std::runtime_error {
    enum class Kind {
        Missing,     // nothing at the path
        NotRegular,  // a folder, FIFO, socket or device
        TooLarge,    // larger than the limit
        Unreadable,  // no permission, or a read that failed
    };
    Kind kind;
    ReadError(Kind k, const std::string& what) : std::runtime_error(what), kind(k) {}
};

// The whole content of the regular file at `path` (links followed), at most
// `max_bytes` long. Throws ReadError.
std::string read_regular(const std::string& path, std::size_t max_bytes);

// Makes the folder and any missing parents, for their owner alone (0700
// where the system has modes; on Windows a folder inherits the access list
// of the user's own profile folder). The folder itself is made the owner's
// alone if it was not. False when it cannot be made.
bool create_private_folders(const std::filesystem::path& folder);

// Opens a file for appending, made if missing, readable and writable by its
// owner alone (0600; on Windows inherited from its folder). Null on failure.
std::FILE* open_private_append(const std::filesystem::path& file);

// Replaces the file with `content` as one step: written beside it first
// (the owner's alone), flushed to the disk, then renamed over it, so that a
// crash or a power cut leaves the old content or the new, never a part.
// False, with `error` set, when it could not be done; the old file stays.
bool write_private_atomic(const std::filesystem::path& file, const std::string& content, std::string& error);

}  // namespace files
