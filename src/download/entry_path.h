// Where an archive entry lands on Windows, as a plain function of its name so
// that every system's tests cover the rules Windows extraction relies on.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace trovane::download {

// windowsEntryPath: the entry's path below the destination, with backslashes
// and without "." or ".." elements ("" for the destination itself); nothing
// when the name would land anywhere else on Windows: ".." past the top, a
// leading slash or backslash (absolute, UNC and device paths), a drive
// letter or any other ":" (drive-relative names, alternate streams), an
// element of only dots and blanks (Windows trims it to "." or ".."), or a
// device name (CON, NUL, COM1...), which names no file in the destination.
std::optional<std::string> windowsEntryPath(std::string_view name);

}  // namespace trovane::download
