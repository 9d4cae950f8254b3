// Who may change a file or folder, as Windows security descriptors say.
// trovane runs as SYSTEM or as an elevated Administrator, so what it reads
// (catalog overlays) or writes (its log) must not be in others' hands; this
// is the Windows form of the owner and mode checks done on POSIX systems.
#pragma once

#ifdef _WIN32
#include <string>

#include "base/expected.h"
#include "platform/safe_file.h"

namespace trovane::platform {

// Access is what a security descriptor grants beyond the trusted accounts:
// LocalSystem, BUILTIN\Administrators and TrustedInstaller (and, when asked,
// the process's own account). Access granted to CREATOR OWNER is not counted.
struct Access {
    std::string owner;          // the owner's SID ("S-1-5-18")
    bool ownerTrusted = false;  // the owner is one of the trusted accounts
    // Others may change the object: for a file, write, delete or re-permission
    // it; for a folder, remove or replace its entries or change the folder.
    // An untrusted owner may always re-permission, and a NULL DACL lets
    // everyone do everything.
    bool othersWrite = false;
    // Others may add entries to a folder, and nothing more (as users may in
    // %ProgramData%: what they add is theirs, what is not theirs stays).
    bool othersAdd = false;
};

// SelfSid: the SID of the account the process runs as ("S-1-5-18"), or
// empty when the process token cannot be read.
std::wstring SelfSid();

// ReadAccess reads the owner and access list of an open file or folder
// handle (opened with READ_CONTROL), so that the object judged is the one in
// hand. withSelf also counts the process's own account as trusted.
base::Expected<Access> ReadAccess(void* handle, bool folder, bool withSelf);

// FolderStandingOf and FileStandingOf read an open folder's or file's
// descriptor (READ_CONTROL) in the terms of OpenSafely's rules: a folder is
// judged with the process's own account trusted; a file both as the
// system's (whether it is theirs alone) and as ours.
base::Expected<FolderStanding> FolderStandingOf(void* handle);
FileStanding FileStandingOf(void* handle);

// MakeProtectedDir creates the folder path (and its missing parents, as
// MakeDirs does) with a protected access list inherited by all below it:
// SYSTEM and Administrators full control, Users read and execute; owned by
// Administrators when the account may say so. The folder is made with that
// list, so nobody can slip in between. An existing folder is left as it is
// and gives false.
base::Expected<bool> MakeProtectedDir(const std::string& path);

}  // namespace trovane::platform
#endif
