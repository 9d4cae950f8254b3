// The read-only reports: list, status and info. Their rows, cells and JSON
// forms live here so the tests can check them without a machine to detect on.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "catalog/catalog.h"

namespace trovane::cli {

// listRow is one application of `list`.
struct listRow {
    std::string App;
    std::string Name;
    std::vector<std::string> Platforms;
    std::vector<std::string> Categories;
    std::optional<bool> Installed;  // set only when there is a target for this OS
    std::string Version;
};

// statusRow is one application of `status`.
struct statusRow {
    std::string App;
    std::string Name;
    bool Installed = false;
    std::string Version;
    bool Supported = false;
};

base::Json ToJson(const listRow& row);
base::Json ToJson(const statusRow& row);

// shortPlatforms: "windows" as "win", "darwin" as "mac", the rest unchanged.
std::vector<std::string> shortPlatforms(const std::vector<std::string>& platforms);
// installedCell: "-", "no", "yes" or "yes <version>".
std::string installedCell(const listRow& row);

// describeDetect: the detection rules in one line, clauses joined by "; ".
std::string describeDetect(const catalog::Detect& rules);

// sourceReference: what `info` shows for a source: a download's URL for
// this architecture, else the package id (a driver package without an id
// shows its URL).
std::string sourceReference(const catalog::Source& src, const std::string& arch);

}  // namespace trovane::cli
