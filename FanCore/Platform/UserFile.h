#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace platform {

/// A file in an ordinary user's folder, as that user could see it, for a root
/// process that must learn nothing about files the user could not read.
///
/// The path is walked from "/" one folder at a time without following a
/// symbolic link at any level. "The user" is the owner of the deepest folder
/// reached that root does not own: the owner of the file's own folder, as a
/// rule (root when root owns every folder). Every folder on the way must
/// belong to root or to that user, and the user must be allowed to search it
/// by its permission bits; otherwise, and wherever a link or anything but a
/// folder is in the way, the file reads as unreadable.
struct UserFile {
    enum class State {
        missing,    ///< nothing there, as the user would find
        unreadable, ///< something there, or in the way, that the user may not look at
        present,    ///< a file the user may see (not necessarily read)
    };

    State state = State::missing;
    /// Its modification time in nanoseconds since 1970, when present.
    std::optional<int64_t> modified;

    /// Looks at the file at `path` (a relative path starts at the current
    /// folder) without opening it.
    static UserFile look(const std::string& path);

    /// The content of the file at `path` when it is a regular file with one
    /// link, owned by the user, that the user may read, of at most `cap`
    /// bytes; absent otherwise.
    static std::optional<std::string> read(const std::string& path, size_t cap);
};

} // namespace platform
