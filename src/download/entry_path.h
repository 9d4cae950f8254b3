// Where an archive entry, a link's text or a listed name lands, as plain
// functions over the text and a view of the disk, so that every system's
// tests cover the rules both systems' extraction relies on.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace trovane::download {

// The elements of a path below a destination folder ("" for none).
using Components = std::vector<std::string>;

// PathRules: how a system reads a name. Windows also splits at "\", trims
// trailing dots and blanks, knows drive letters, streams, device and 8.3
// short names.
enum class PathRules { Posix, Windows };
#ifdef _WIN32
inline constexpr PathRules kHostRules = PathRules::Windows;
#else
inline constexpr PathRules kHostRules = PathRules::Posix;
#endif

enum class NameFault {
    None,
    Outside,  // lands outside the destination, or on a different name there
    Control,  // holds a control character (a newline would forge a list line)
};

// splitEntryName: the entry's elements below the destination, with "." and
// ".." resolved as text (empty for the destination itself). Refused: ".."
// past the top, absolute names, control characters; with Windows rules also
// drive letters and any other ":" (drive-relative names, alternate streams),
// an element ending in a dot or blank (Windows trims it, so "a." is "a" and
// ". ." is ".."), device names (CON, NUL, COM1...), 8.3 short names ("~"
// then a digit, as "PROGRA~1", which may be another element's second name)
// and the characters Windows never allows in names.
NameFault splitEntryName(std::string_view name, PathRules rules, Components& out);

// windowsEntryPath: splitEntryName with Windows rules, joined with "\".
std::optional<std::string> windowsEntryPath(std::string_view name);

// joinComponents: the elements joined with sep.
std::string joinComponents(const Components& parts, char sep = '/');

// linkTextStaysInside: the text of a symbolic link made in the folder
// `parent` is relative, holds no control character, and read as text from
// parent does not leave the destination.
bool linkTextStaysInside(const Components& parent, std::string_view text, PathRules rules);

// What is on disk at a path below the destination, reached without following
// any link. linkText is empty for a link whose text cannot be read (or, on
// Windows, a reparse point this extraction did not make): it is never
// followed.
struct DiskNode {
    enum Kind { Missing, Folder, File, Link, Other } kind = Missing;
    std::optional<std::string> linkText;
};
using LookFn = std::function<DiskNode(const Components&)>;

// resolveLink: where a symbolic link in `parent` with this text leads, read
// as the system does (each link on the way replaced by its own text, ".."
// taken from the folder reached, not from the text): the elements below the
// destination, or nothing when it leaves the destination, is absolute, meets
// a link it cannot read or follows more than 40 links.
std::optional<Components> resolveLink(const Components& parent, std::string_view text, PathRules rules,
                                      const LookFn& look);

}  // namespace trovane::download
