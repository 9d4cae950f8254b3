// GET /api/state: the listed applications with their installed state.
#include <set>

#include "platform/platform.h"
#include "ui/internal.h"
#include "version/version.h"

namespace trovane::ui {

base::Json stateJson(const catalog::Catalog& catalog, detect::Machine& machine, bool dryRun, bool running) {
    base::Json doc = base::Json::object();
    doc["version"] = version::Number;
    doc["host"] = machine.Hostname();
    doc["os"] = machine.OS();
    doc["arch"] = machine.Arch();
    doc["elevated"] = platform::IsElevated();
    doc["dry_run"] = dryRun;
    doc["running"] = running;

    base::Json apps = base::Json::array();
    std::set<std::string> listed;
    int installed = 0;
    for (const auto& app : catalog.ForPlatform(machine.OS())) {
        const catalog::Target* target = app->TargetFor(machine.OS());
        const auto version = target != nullptr ? machine.Installed(target->Detect) : std::nullopt;
        if (version) ++installed;
        base::Json item = base::Json::object();
        item["id"] = app->ID;
        item["name"] = app->Name;
        if (!app->Description.empty()) item["description"] = app->Description;
        item["category"] = app->Categories.empty() ? std::string("other") : app->Categories.front();
        if (!app->Homepage.empty()) item["homepage"] = app->Homepage;
        item["installed"] = version.has_value();
        if (version && !version->empty()) item["version"] = *version;
        item["provider"] =
            target != nullptr && !target->Sources.empty() ? target->Sources.front().Provider : std::string();
        apps.push_back(std::move(item));
        listed.insert(app->ID);
    }
    doc["apps"] = std::move(apps);

    // Members given as aliases or unknown here drop out; so do profiles left empty.
    base::Json profiles = base::Json::object();
    for (const auto& [name, members] : catalog.Profiles) {
        base::Json kept = base::Json::array();
        for (const auto& member : members) {
            if (listed.count(member) != 0) kept.push_back(member);
        }
        if (!kept.empty()) profiles[name] = std::move(kept);
    }
    doc["profiles"] = std::move(profiles);
    doc["installed"] = installed;
    return doc;
}

}  // namespace trovane::ui
