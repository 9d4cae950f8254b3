// The catalog: applications with a recipe per operating system, and named
// bundles (profiles). Records are plain values, read-only once loaded.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/expected.h"

namespace trovane::catalog {

struct Detect {
    std::vector<std::string> Commands;
    std::vector<std::string> Paths;
    std::vector<std::string> Registry;
    std::vector<std::string> PrinterDrivers;

    bool Empty() const;
    bool operator==(const Detect&) const = default;
};

struct Source {
    std::string Provider;
    std::string ID;
    std::vector<std::string> Args;
    std::vector<std::string> Arch;
    std::string Repo;
    std::string URL;
    std::map<std::string, std::string> URLs;
    std::string Kind;
    std::vector<std::string> SilentArgs;
    std::string SHA256;
    std::string AppName;
    std::string Dest;
    std::string UninstallID;
    std::string DriverMatch;

    bool SupportsArch(std::string_view arch) const;
    std::string URLFor(std::string_view arch) const;
    // TakesURL: the provider is addressed by a url or path instead of a
    // package id (direct downloads, driver packages). The one place that
    // says which providers those are.
    bool TakesURL() const;
    bool operator==(const Source&) const = default;
};

struct Target {
    std::vector<Source> Sources;
    catalog::Detect Detect;  // qualified: the member shares the type's name
    std::string Notes;

    bool operator==(const Target&) const = default;
};

struct App {
    std::string ID;
    std::string Name;
    std::string Description;
    std::string Homepage;
    std::vector<std::string> Categories;
    std::vector<std::string> Aliases;
    std::optional<Target> Windows;
    std::optional<Target> Darwin;
    std::optional<Target> Linux;

    // TargetFor: the target for "windows", "darwin" or "linux"; none otherwise.
    const Target* TargetFor(std::string_view os) const;
    // Platforms: present targets, always in the order windows, darwin, linux.
    std::vector<std::string> Platforms() const;
    bool HasCategory(std::string_view word) const;
    bool operator==(const App&) const = default;
};

using AppRef = std::shared_ptr<const App>;

class Catalog {
public:
    std::vector<AppRef> Apps;
    // Profile name -> members as written (ids or aliases). std::map keeps the
    // names in byte order.
    std::map<std::string, std::vector<std::string>> Profiles;

    std::optional<AppRef> Get(std::string_view name) const;
    // Resolve turns names, aliases and "@profile" names into applications
    // (each once, at its first position) and returns the names that missed.
    std::pair<std::vector<AppRef>, std::vector<std::string>> Resolve(
        const std::vector<std::string>& names) const;
    std::vector<std::string> Suggest(std::string_view name) const;
    std::vector<std::string> ProfileNames() const;
    std::vector<AppRef> ForPlatform(std::string_view os) const;

private:
    // Lookup by lower-cased id and alias; built by reindex (internal.h).
    std::unordered_map<std::string, AppRef> index_;
    friend void reindex(Catalog& catalog);
};

// Parse decodes and validates one catalog text; name prefixes every message.
base::Expected<Catalog> Parse(std::string_view data, const std::string& name);
// Embedded parses the built-in catalog under the name "embedded catalog".
base::Expected<Catalog> Embedded();
// EmbeddedText is the built-in catalog's YAML text.
std::string_view EmbeddedText();
// Load merges the built-in catalog, the overlay folders and the given paths.
// Overlay files passed over (see LoadOptions) are named in *warnings.
base::Expected<Catalog> Load(const std::vector<std::string>& paths,
                             std::vector<std::string>* warnings = nullptr);
// Where overlays come from and how far they are trusted.
struct LoadOptions {
    std::vector<std::string> machineDirs;
    std::vector<std::string> userDirs;
    // Running as root (or an elevated administrator): user folders are
    // skipped, and a machine folder's file is read only when root owns it
    // and neither group nor others may write it. Paths given explicitly are
    // the caller's choice and always read.
    bool privileged = false;
    // Receives one line for each overlay file skipped; may be null.
    std::vector<std::string>* warnings = nullptr;
};
base::Expected<Catalog> LoadWith(const LoadOptions& options, const std::vector<std::string>& paths);
// LoadFrom is Load with the overlay folders given (the tests' form).
base::Expected<Catalog> LoadFrom(const std::vector<std::string>& overlayDirs,
                                 const std::vector<std::string>& paths);
std::vector<std::string> yamlFilesIn(const std::string& dir);

}  // namespace trovane::catalog
