// info: one application's install recipe, per operating system, with its
// detection rules and, for this system, whether it is present.
#include <fmt/format.h>

#include <iostream>

#include "base/text.h"
#include "cli/commands.h"
#include "cli/globals.h"
#include "cli/reports.h"
#include "detect/detect.h"
#include "platform/platform.h"

namespace trovane::cli {

namespace {

// The record form keeps "absent" visible: an empty list or map is null.
base::Json listOrNull(const std::vector<std::string>& items) {
    if (items.empty()) return nullptr;
    return items;
}

base::Json mapOrNull(const std::map<std::string, std::string>& items) {
    if (items.empty()) return nullptr;
    base::Json j = base::Json::object();
    for (const auto& [key, value] : items)
        j[key] = value;
    return j;
}

base::Json sourceJson(const catalog::Source& s) {
    base::Json j = base::Json::object();
    j["Provider"] = s.Provider;
    j["ID"] = s.ID;
    j["Args"] = listOrNull(s.Args);
    j["Arch"] = listOrNull(s.Arch);
    j["Repo"] = s.Repo;
    j["URL"] = s.URL;
    j["URLs"] = mapOrNull(s.URLs);
    j["Kind"] = s.Kind;
    j["SilentArgs"] = listOrNull(s.SilentArgs);
    j["SHA256"] = s.SHA256;
    j["AppName"] = s.AppName;
    j["Dest"] = s.Dest;
    j["UninstallID"] = s.UninstallID;
    j["DriverMatch"] = s.DriverMatch;
    return j;
}

base::Json detectJson(const catalog::Detect& d) {
    base::Json j = base::Json::object();
    j["Commands"] = listOrNull(d.Commands);
    j["Paths"] = listOrNull(d.Paths);
    j["Registry"] = listOrNull(d.Registry);
    j["PrinterDrivers"] = listOrNull(d.PrinterDrivers);
    return j;
}

base::Json targetJson(const std::optional<catalog::Target>& t) {
    if (!t) return nullptr;
    base::Json sources = nullptr;
    if (!t->Sources.empty()) {
        sources = base::Json::array();
        for (const auto& s : t->Sources)
            sources.push_back(sourceJson(s));
    }
    base::Json j = base::Json::object();
    j["Sources"] = std::move(sources);
    j["Detect"] = detectJson(t->Detect);
    j["Notes"] = t->Notes;
    return j;
}

std::string recipeText(const catalog::App& app) {
    const std::string os = platform::OS();
    const std::string arch = platform::Arch();
    std::string out = fmt::format("{} ({})\n", app.Name, app.ID);
    if (!app.Description.empty()) out += fmt::format("  {}\n", app.Description);
    if (!app.Homepage.empty()) out += fmt::format("  homepage:   {}\n", app.Homepage);
    if (!app.Categories.empty()) out += fmt::format("  categories: {}\n", base::Join(app.Categories, ", "));
    if (!app.Aliases.empty()) out += fmt::format("  aliases:    {}\n", base::Join(app.Aliases, ", "));
    for (const auto& name : app.Platforms()) {
        const catalog::Target* target = app.TargetFor(name);
        out += fmt::format("\n  {}\n", name);
        for (std::size_t i = 0; i < target->Sources.size(); ++i) {
            const catalog::Source& src = target->Sources[i];
            out += fmt::format("    {}. {:<8} {}\n", i + 1, src.Provider, sourceReference(src, arch));
        }
        if (!target->Detect.Empty()) out += fmt::format("    detect: {}\n", describeDetect(target->Detect));
        if (!target->Notes.empty()) out += fmt::format("    note:   {}\n", target->Notes);
        if (name == os) {
            auto [installed, version] = detect::Installed(target->Detect);
            std::string state = "not installed";
            if (installed) state = version.empty() ? "installed" : "installed " + version;
            out += fmt::format("    state:  {}\n", state);
        }
    }
    return out;
}

}  // namespace

std::string sourceReference(const catalog::Source& src, const std::string& arch) {
    if (base::EqualFold(src.Provider, "direct") || src.ID.empty()) return src.URLFor(arch);
    return src.ID;
}

std::string describeDetect(const catalog::Detect& rules) {
    std::vector<std::string> clauses;
    if (!rules.Registry.empty()) clauses.push_back("registry " + base::Join(rules.Registry, " | "));
    if (!rules.Paths.empty()) clauses.push_back("paths " + base::Join(rules.Paths, " | "));
    if (!rules.Commands.empty()) clauses.push_back("commands " + base::Join(rules.Commands, " | "));
    // Driver-only targets would otherwise print an empty description.
    if (!rules.PrinterDrivers.empty()) {
        clauses.push_back("printer drivers " + base::Join(rules.PrinterDrivers, " | "));
    }
    return base::Join(clauses, "; ");
}

base::Json appJson(const catalog::App& app) {
    base::Json j = base::Json::object();
    j["ID"] = app.ID;
    j["Name"] = app.Name;
    j["Description"] = app.Description;
    j["Homepage"] = app.Homepage;
    j["Categories"] = listOrNull(app.Categories);
    j["Aliases"] = listOrNull(app.Aliases);
    j["Windows"] = targetJson(app.Windows);
    j["Darwin"] = targetJson(app.Darwin);
    j["Linux"] = targetJson(app.Linux);
    return j;
}

int infoCommand(const Args& args) {
    globals g;
    FlagSet set("trovane info");
    g.registerCommon(set);
    auto names = parseFlags(set, args);
    if (!names) return kExitUsage;
    if (names->size() != 1) {
        printError("info takes exactly one app");
        return kExitUsage;
    }
    auto cat = loadCatalogOrReport(g.catalogs.values);
    if (!cat) return kExitUsage;

    const std::string& name = names->front();
    auto app = cat->Get(name);
    if (!app) {
        std::string message = fmt::format("trovane: unknown app {}\n", base::Quote(name));
        if (auto similar = cat->Suggest(name); !similar.empty()) {
            message += fmt::format("  did you mean: {}\n", base::Join(similar, ", "));
        }
        std::cerr << message << std::flush;
        return kExitUsage;
    }

    if (g.json) {
        return reportJSON(appJson(**app));
    }
    std::cout << recipeText(**app) << std::flush;
    return kExitOK;
}

}  // namespace trovane::cli
