// Where runs keep their files: the data folder TROVANE_DATA_DIR names, and
// the per-user folders of an account that cannot write the machine's.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "machine.h"
#include "platform/platform.h"

namespace trovane::e2e {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

Json dirsOf(const Invocation& doctorJson) {
    const Json doc = Json::parse(doctorJson.out, nullptr, false);
    return doc.is_object() ? doc["dirs"] : Json();
}

Json dirsUnder(const std::string& data) {
    return Json{{"cache", data + "/cache"}, {"data", data}, {"logs", data + "/logs"}};
}

constexpr const char* kPrivateApp =
    "apps:\n"
    "  - id: zz-private\n"
    "    name: Private Tool\n"
    "    linux: {sources: [{provider: apt, id: private-pkg}]}\n"
    "    darwin: {sources: [{provider: brew, id: private-pkg}]}\n";

TEST(DataFolder, EnvironmentNamesTheFolderForLogsCacheAndOverlays) {
    Sandbox box;  // its runs get TROVANE_DATA_DIR=<root>/data
    const std::string data = (box.root() / "data").string();
    box.write("data/catalog.d/private.yaml", kPrivateApp);
    // The per-user overlay folder is not read: this file would fail every command.
    box.write(".cache/trovane/catalog.d/broken.yaml", "apps: [\n");
    fs::create_directories(box.root() / "empty");
    const Strings env{"PATH=" + (box.root() / "empty").string()};

    auto json = box.trovane({"doctor", "--json"}, env);
    ASSERT_EQ(json.status, 0) << describeRun(json);
    EXPECT_EQ(dirsOf(json), dirsUnder(data)) << json.out;

    auto text = box.trovane({"doctor"}, env);
    ASSERT_EQ(text.status, 0) << describeRun(text);
    const std::string folders = "overlays:\n  " + data + "/catalog.d\ndirectories:\n  data   " + data +
                                "\n  logs   " + data + "/logs\n  cache  " + data + "/cache\nproviders:\n";
    EXPECT_NE(text.out.find(folders), std::string::npos) << text.out;

    auto info = box.trovane({"info", "zz-private"}, env);
    EXPECT_EQ(info.status, 0) << describeRun(info);
    EXPECT_NE(info.out.find("Private Tool"), std::string::npos) << info.out;

    // A run without --log-file writes its log under the data folder.
    auto run = box.trovane({"install", "zz-private", "--dry-run", "--allow-unelevated"}, env);
    const std::string log = contents(data + "/logs/trovane.log");
    EXPECT_NE(log.find("=== trovane run started "), std::string::npos) << describeRun(run);
    EXPECT_NE(log.find("zz-private"), std::string::npos) << log;
}

// An account that cannot write the machine-wide folder (which a run as root
// may have made already) keeps its log and cache in its own folder.
TEST(DataFolder, UnprivilegedRunsUseThePerUserFolder) {
    const bool root = geteuid() == 0;
    if (root && !fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "setpriv is needed to drop root";
    if (!root && access("/var/lib/trovane", W_OK) == 0)
        GTEST_SKIP() << "this account may write /var/lib/trovane";
    if (std::string(platform::OS()) != "linux") GTEST_SKIP() << "the machine folder named is Linux's";
    Sandbox box;
    const auto open = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                      fs::perms::others_read | fs::perms::others_exec;
    fs::permissions(box.root(), open);
    fs::create_directories(box.root() / ".cache");
    fs::permissions(box.root() / ".cache", fs::perms::all);  // XDG_CACHE_HOME, the account's own
    fs::create_directories(box.root() / "empty");
    fs::permissions(box.root() / "empty", open);
    const std::string user = (box.root() / ".cache/trovane").string();

    // An empty TROVANE_DATA_DIR counts as unset.
    const std::string run = "TROVANE_DATA_DIR= PATH='" + (box.root() / "empty").string() + "' exec " +
                            (root ? "/usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups " : "") +
                            "\"$TROVANE\" ";
    auto json = box.shell(run + "doctor --json");
    ASSERT_EQ(json.status, 0) << describeRun(json);
    EXPECT_EQ(dirsOf(json), dirsUnder(user)) << json.out;

    auto install = box.shell(run + "install vlc --dry-run --allow-unelevated");
    const std::string log = contents(user + "/logs/trovane.log");
    EXPECT_NE(log.find("=== trovane run started "), std::string::npos) << describeRun(install);
    EXPECT_TRUE(fs::is_directory(user + "/cache"));
}

}  // namespace
}  // namespace trovane::e2e
#endif
