// The files Fetch writes, per platform: the private cache folder, the
// ".part" file made fresh, and its move to the final name.
#pragma once

#include <cstddef>
#include <string>

#include "base/expected.h"
#include "platform/safe_file.h"

namespace trovane::download {

// makePrivateDir creates dir and its missing parents and makes the folder
// private to its owner (and, on Windows, the administrators and SYSTEM),
// whatever the umask or inherited rights, so nobody else can swap a file
// between its check and its run.
base::Expected<void> makePrivateDir(const std::string& dir);

// joinPath: name in dir.
std::string joinPath(const std::string& dir, const std::string& name);

// PartFile is a download being written. Errors carry the system's text only;
// the caller words the context.
class PartFile {
public:
    PartFile() = default;
    ~PartFile();
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;

    // Create makes path afresh, never through a link someone left there, and
    // not in a folder others may change.
    base::Expected<void> Create(const std::string& path);
    bool IsOpen() const;
    base::Expected<void> Write(const char* data, std::size_t n);
    base::Expected<void> Close();
    // Discard closes and deletes the file, ignoring errors.
    void Discard();
    // MoveTo renames the closed file to path, replacing a file of that name.
    base::Expected<void> MoveTo(const std::string& path);

private:
    std::string path_;
    platform::SafeFile file_;
};

}  // namespace trovane::download
