// Safe archive extraction (ZIP, and tar.gz for Linux installs) on libarchive,
// loaded on first use. No entry lands outside the destination: "..",
// absolute names and links that leave it are refused, and no link already in
// the destination is followed.
#pragma once

#include <string>
#include <vector>

#include "base/expected.h"

namespace trovane::download {

enum class ArchiveFormat { Zip, TarGz };

// Extract unpacks archive into dest (created with its parents). It stops at
// the first refused entry with "refusing to extract %q outside %s"; entries
// before it stay.
// written, when given, receives the names (relative to dest) of the files
// and links made, so that an uninstall can remove exactly those.
base::Expected<void> Extract(const std::string& archive, const std::string& dest, ArchiveFormat format,
                             std::vector<std::string>* written = nullptr);

}  // namespace trovane::download
