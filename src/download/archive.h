// Safe archive extraction (ZIP, and tar.gz for Linux and macOS installs) on
// libarchive. No entry lands outside the destination, whatever the archive
// holds: names are read as text first (".." past the top, absolute names,
// control characters and, on Windows, names the system would read as another
// name are refused before anything is written), then every entry is made
// through folders opened one by one without following any link, files and
// links are made under a fresh name and renamed into place (never written
// through what is there), and a symbolic link must lead inside the
// destination as the system resolves it, through the links on disk.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "base/expected.h"

namespace trovane::download {

enum class ArchiveFormat { Zip, TarGz };

// Extract unpacks archive into dest (created with its parents). A refused
// entry stops it with "refusing to extract %q outside %s" (or a reason of
// the same form) and whatever this extraction made is taken away again, as
// after any other failure.
// written, when given, receives the names (relative to dest, with "/") of
// the files and links made, so that an uninstall can remove exactly those;
// it is left empty after a failure.
base::Expected<void> Extract(const std::string& archive, const std::string& dest, ArchiveFormat format,
                             std::vector<std::string>* written = nullptr);

// extractBytes: Extract of an archive held in memory.
base::Expected<void> extractBytes(const void* data, std::size_t size, const std::string& dest,
                                  ArchiveFormat format, std::vector<std::string>* written = nullptr);

}  // namespace trovane::download
