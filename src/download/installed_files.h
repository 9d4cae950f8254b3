// Files put into a folder for an install, and the list of them an uninstall
// reads back: all made and read through ConfinedFolder, so a link planted in
// the folder (or under the list's own name) is replaced or refused, never
// followed.
#pragma once

#include <string>
#include <vector>

#include "base/expected.h"

namespace trovane::download {

// kInstalledList: the name of the list an unpacked archive leaves in its
// destination; an archive entry of that name is refused.
inline constexpr const char* kInstalledList = ".trovane-files";

// SaveInstalledList writes names (one a line, as Extract reports them) to
// the list in dest, replacing what was there.
base::Expected<void> SaveInstalledList(const std::string& dest, const std::vector<std::string>& names);

// RemoveInstalled takes away what the list in dest names (only entries
// really below dest: a name that leaves it, holds a control character or
// passes through a link is skipped), then the folders that leaves empty, the
// list, and dest when empty. False when there is no list.
base::Expected<bool> RemoveInstalled(const std::string& dest);

// PlaceFile copies the file `from` into the folder dir (made when missing)
// as name with mode: written under a fresh name opened without following
// links, its mode set on that file, then renamed over name, so a link
// planted at dir/name is replaced, never written through.
base::Expected<void> PlaceFile(const std::string& from, const std::string& dir, const std::string& name,
                               unsigned mode);

}  // namespace trovane::download
