// Extraction on Windows, on a static libarchive: the same refusals as on
// other systems, with Windows path rules (see windowsEntryPath), and no
// write through a link or junction already in the destination.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// after windows.h
#include <archive.h>
#include <archive_entry.h>

#include <vector>

#include "base/text.h"
#include "download/archive.h"
#include "download/entry_path.h"
#include "platform/system.h"

namespace trovane::download {
namespace {

struct Reader {
    archive* a = nullptr;
    ~Reader() {
        if (a) archive_read_free(a);
    }
};

std::string archiveError(archive* a, const char* otherwise) {
    const char* why = archive_error_string(a);
    return why ? base::ToLower(why) : otherwise;
}

std::string join(const std::string& root, const std::string& rel) {
    if (rel.empty()) return root;
    return root.back() == '\\' ? root + rel : root + "\\" + rel;
}

// absolute: dest as a full path with backslashes and no trailing separator
// (but "C:\" stays as it is).
base::Expected<std::string> absolute(const std::string& dest) {
    std::wstring in = platform::Wide(dest);
    DWORD n = GetFullPathNameW(in.c_str(), 0, nullptr, nullptr);
    if (n == 0) return base::Error("abs " + dest + ": " + platform::LastErrorText(GetLastError()));
    std::wstring out(n, L'\0');
    n = GetFullPathNameW(in.c_str(), n, out.data(), nullptr);
    if (n == 0) return base::Error("abs " + dest + ": " + platform::LastErrorText(GetLastError()));
    out.resize(n);
    while (out.size() > 3 && out.back() == L'\\')
        out.pop_back();
    return platform::Narrow(out);
}

bool isLink(const std::string& path) {
    DWORD attrs = GetFileAttributesW(platform::Wide(path).c_str());
    return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_REPARSE_POINT);
}

// noLinkOnTheWay: no existing folder between root and target (target
// excluded) is a link or junction, so nothing is written through one.
base::Expected<void> noLinkOnTheWay(const std::string& root, const std::string& rel) {
    for (std::size_t at = rel.find('\\'); at != std::string::npos; at = rel.find('\\', at + 1)) {
        std::string p = join(root, rel.substr(0, at));
        if (isLink(p)) return base::Error("refusing to extract through the link " + p);
    }
    return {};
}

base::Expected<void> makeDirs(const std::string& p) {
    if (auto ok = platform::MakeDirs(p); !ok) return ok.error();
    return {};
}

std::string parentOf(const std::string& rel) {
    auto slash = rel.rfind('\\');
    return slash == std::string::npos ? "" : rel.substr(0, slash);
}

std::string entryName(archive_entry* e) {
    if (const char* utf8 = archive_entry_pathname_utf8(e)) return utf8;
    if (const wchar_t* w = archive_entry_pathname_w(e)) return platform::Narrow(w);
    const char* raw = archive_entry_pathname(e);
    return raw ? raw : "";
}

// slashed: a relative path as the caller's list holds it, with "/".
std::string slashed(std::string rel) {
    for (char& c : rel)
        if (c == '\\') c = '/';
    return rel;
}

std::string linkText(const char* utf8, const wchar_t* w) {
    if (utf8) return utf8;
    if (w) return platform::Narrow(w);
    return "";
}

}  // namespace

base::Expected<void> Extract(const std::string& archivePath, const std::string& dest, ArchiveFormat format,
                             std::vector<std::string>* written) {
    Reader r;
    r.a = archive_read_new();
    if (format == ArchiveFormat::Zip) {
        archive_read_support_format_zip(r.a);
    } else {
        archive_read_support_filter_gzip(r.a);
        archive_read_support_format_tar(r.a);
    }
    if (archive_read_open_filename_w(r.a, platform::Wide(archivePath).c_str(), 1 << 16) != ARCHIVE_OK)
        return base::Error("open " + archivePath + ": " + archiveError(r.a, "cannot read"));
    if (auto ok = makeDirs(dest); !ok) return ok.error();
    auto rootOr = absolute(dest);
    if (!rootOr) return rootOr.error();
    const std::string root = *rootOr;
    auto refuse = [&](const std::string& name) {
        return base::Error("refusing to extract " + base::Quote(name) + " outside " + dest);
    };

    std::vector<char> buf(1 << 16);
    for (;;) {
        archive_entry* e = nullptr;
        int rc = archive_read_next_header(r.a, &e);
        if (rc == ARCHIVE_EOF) return {};
        if (rc < ARCHIVE_WARN)
            return base::Error("read " + archivePath + ": " + archiveError(r.a, "bad entry"));
        const std::string name = entryName(e);
        auto rel = windowsEntryPath(name);
        if (!rel) return refuse(name);
        if (auto ok = noLinkOnTheWay(root, *rel); !ok) return ok.error();
        const std::string target = join(root, *rel);

        auto type = archive_entry_filetype(e);
        if (type == AE_IFDIR) {
            if (auto ok = makeDirs(target); !ok) return ok.error();
            continue;
        }
        if (rel->empty()) return refuse(name);  // a file cannot replace the destination
        if (auto ok = makeDirs(join(root, parentOf(*rel))); !ok) return ok.error();
        const std::wstring wtarget = platform::Wide(target);

        std::string hard = linkText(archive_entry_hardlink_utf8(e), archive_entry_hardlink_w(e));
        if (!hard.empty()) {
            auto to = windowsEntryPath(hard);
            if (!to || to->empty()) return refuse(name);
            DeleteFileW(wtarget.c_str());
            if (!CreateHardLinkW(wtarget.c_str(), platform::Wide(join(root, *to)).c_str(), nullptr))
                return base::Error("link " + target + ": " + platform::LastErrorText(GetLastError()));
            if (written) written->push_back(slashed(*rel));
            continue;
        }
        if (type == AE_IFLNK) {
            std::string text = linkText(archive_entry_symlink_utf8(e), archive_entry_symlink_w(e));
            // The link's text stays relative, and what it names, read from
            // the folder that holds the link, stays inside.
            if (text.empty() || text[0] == '/' || text[0] == '\\' || text.find(':') != std::string::npos)
                return refuse(name);
            std::string parent = parentOf(*rel);
            auto to = windowsEntryPath(parent.empty() ? text : parent + "\\" + text);
            if (!to) return refuse(name);
            std::wstring wtext = platform::Wide(text);
            for (auto& c : wtext)
                if (c == L'/') c = L'\\';
            DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
            DWORD attrs = GetFileAttributesW(platform::Wide(join(root, *to)).c_str());
            if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY))
                flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
            DeleteFileW(wtarget.c_str());
            if (!CreateSymbolicLinkW(wtarget.c_str(), wtext.c_str(), flags))
                return base::Error("symlink " + target + ": " + platform::LastErrorText(GetLastError()));
            if (written) written->push_back(slashed(*rel));
            continue;
        }
        if (type != AE_IFREG) continue;  // devices and pipes are never made
        if (isLink(target)) return base::Error("create " + target + ": it is a link");
        if (written) written->push_back(slashed(*rel));
        HANDLE f = CreateFileW(wtarget.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (f == INVALID_HANDLE_VALUE)
            return base::Error("create " + target + ": " + platform::LastErrorText(GetLastError()));
        for (;;) {
            la_ssize_t n = archive_read_data(r.a, buf.data(), buf.size());
            if (n < 0) {
                CloseHandle(f);
                return base::Error("read " + name + ": " + archiveError(r.a, "bad data"));
            }
            if (n == 0) break;
            DWORD wrote = 0;
            if (!WriteFile(f, buf.data(), static_cast<DWORD>(n), &wrote, nullptr) ||
                wrote != static_cast<DWORD>(n)) {
                std::string why = platform::LastErrorText(GetLastError());
                CloseHandle(f);
                return base::Error("write " + target + ": " + why);
            }
        }
        if (!CloseHandle(f))
            return base::Error("close " + target + ": " + platform::LastErrorText(GetLastError()));
    }
}

}  // namespace trovane::download
