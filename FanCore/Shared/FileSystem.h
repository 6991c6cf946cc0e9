#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <system_error>

/// The file operations the migration needs, behind an interface so a test can
/// answer them. Every operation reports success as a bool and never throws.
class FileSystem {
  public:
    virtual ~FileSystem() = default;

    /// Whether something exists at `path` (a symbolic link is followed).
    virtual bool exists(const std::string& path) = 0;
    /// The whole content of the file; absent when it cannot be read.
    virtual std::optional<std::string> read(const std::string& path) = 0;
    /// Creates or replaces the file with `data` and default permissions.
    virtual bool write(const std::string& path, std::string_view data) = 0;
    /// Renames a file or a folder (with all it holds) to `to`.
    virtual bool move(const std::string& from, const std::string& to) = 0;
    /// Removes a file (not a folder).
    virtual bool remove(const std::string& path) = 0;
    /// Creates the folder and its missing parents with default permissions;
    /// true when the folder exists afterwards.
    virtual bool createDirectories(const std::string& path) = 0;
};

/// The machine's own file system.
class DiskFileSystem final : public FileSystem {
  public:
    bool exists(const std::string& path) override;
    std::optional<std::string> read(const std::string& path) override;
    /// Writes a temporary file beside `path` and renames it over `path`, so
    /// a reader never sees a part of the new content.
    bool write(const std::string& path, std::string_view data) override;
    /// write(), and on failure the system's reason in `error`: that of the
    /// temporary file's creation, its writing or its renaming, whichever failed.
    bool write(const std::string& path, std::string_view data, std::error_code& error);
    bool move(const std::string& from, const std::string& to) override;
    bool remove(const std::string& path) override;
    bool createDirectories(const std::string& path) override;
    /// createDirectories(), and on failure the system's reason in `error`.
    bool createDirectories(const std::string& path, std::error_code& error);
};
