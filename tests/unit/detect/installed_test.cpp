// Installed over a fixed registry and spooler snapshot, real files in a
// temporary folder and fake programs on the search path.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "detect/machine.h"
#include "fake_env.h"

namespace trovane::detect {
namespace {

namespace fs = std::filesystem;

// A registry and a spooler for every platform.
Machine::Readers readers() {
    // The first function fills the registry snapshot, the second the spooler's. The Canon entry
    // has no version, so a match on it has to answer "installed" with an empty version, not
    // "absent".
    return {[] {
                return std::vector<Entry>{
                    {"Google Chrome", "120.0.6099.110", "Google LLC", "", ""},
                    {"Canon DR-C225 Driver", "", "Canon", "", ""},
                    {"HP Smart Universal Printing", "7.1.0", "HP", "", ""},
                };
            },
            [] {
                // These two names cover both sources of a driver version: the first gives "v7.1.0"
                // from its parentheses, the second has none and falls back to its major version 4,
                // "v4".
                return std::vector<PrinterDriver>{{"HP Universal Printing PCL 6 (v7.1.0)", 3, "HP"},
                                                  {"Xerox Global Print Driver PS", 4, "Xerox"}};
            }};
}

// seen: (installed, version) of an answer, for tables.
std::pair<bool, std::string> seen(const std::optional<std::string>& version) {
    // An absent application and one installed without a version both read as "", so the flag has
    // to travel with the text to tell them apart.
    return {version.has_value(), version.value_or("")};
}

catalog::Detect rules(std::vector<std::string> drivers, std::vector<std::string> registry,
                      std::vector<std::string> paths = {}, std::vector<std::string> commands = {}) {
    catalog::Detect d;
    d.PrinterDrivers = std::move(drivers);
    d.Registry = std::move(registry);
    d.Paths = std::move(paths);
    d.Commands = std::move(commands);
    return d;
}

// Each test gets a folder of its own, which its rules reach through TROVANE_DETECT_ROOT, and a new
// Machine, since answers are remembered for a Machine's lifetime and would leak from one test into
// the next.
class InstalledTest : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the six X's in this buffer, so the string must be writable and holds
        // the real path only after the call.
        std::string templ = (fs::temp_directory_path() / "trovane-detect-XXXXXX").string();
        // On failure SetUp ends here with root empty; gtest then skips the test body but still
        // runs TearDown.
        ASSERT_NE(::mkdtemp(templ.data()), nullptr);
        root = templ;
        fs::create_directories(root / "twain_64");
        std::ofstream(root / "twain_64" / "CANONDR-C225.ds") << "x";
        ::setenv("TROVANE_DETECT_ROOT", root.c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("TROVANE_DETECT_ROOT");
        // The error_code overload keeps a failed clean-up from throwing out of TearDown.
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    fs::path root;
    // Built before SetUp sets the variable, so path rules depend on the environment at lookup
    // time, not at construction.
    Machine machine{readers()};
};

TEST_F(InstalledTest, RuleKindsInFixedOrder) {
    // This file exists, so a path rule on it would match by itself, but with an empty version.
    // "120.0.6099.110" in a row that has both rules can therefore come only from the registry.
    const std::string present = "${TROVANE_DETECT_ROOT}/twain_64/CANONDR-C225.ds";
    // The "v" tells the sources apart. "HP Universal Printing" starts the driver's name and gives
    // "v7.1.0"; "Universal Printing" is only inside it, so the lookup moves on to the registry,
    // where "HP Smart" gives "7.1.0".
    struct Case {
        std::string name;
        catalog::Detect detect;
        bool installed;
        std::string version;
    } cases[] = {
        {"printer driver wins over registry", rules({"HP Universal Printing"}, {"HP Smart"}), true, "v7.1.0"},
        {"driver rule is a prefix", rules({"Universal Printing"}, {"HP Smart"}), true, "7.1.0"},
        {"major version when no parentheses", rules({"xerox global"}, {}), true, "v4"},
        {"registry decides before paths", rules({}, {"chrome"}, {present}), true, "120.0.6099.110"},
        {"registry match without a version", rules({}, {"  canon dr "}, {present}), true, ""},
        {"registry misses, path matches", rules({}, {"Firefox"}, {present}), true, ""},
        {"nothing matches", rules({"Brother"}, {"Firefox"}, {"${TROVANE_DETECT_ROOT}/nope"}), false, ""},
        {"blank names match nothing", rules({" "}, {""}), false, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(seen(machine.Installed(c.detect)), std::make_pair(c.installed, c.version)) << c.name;
    }
}

TEST_F(InstalledTest, PathPatternsNeedAMatch) {
    // The rows spell the variable in three ways and use "*", "?" and a character class; the "?"
    // stands for the 5 of C225. A pattern without a match is not installed, and a plain path may
    // name a folder.
    struct Case {
        std::string path;
        bool installed;
    } cases[] = {
        {"${TROVANE_DETECT_ROOT}/twain_64/CANONDR*", true},
        {"%TROVANE_DETECT_ROOT%/twain_64/CANONDR-C22?.ds", true},
        {"$TROVANE_DETECT_ROOT/twain_64/[A-C]ANONDR*", true},
        {"${TROVANE_DETECT_ROOT}/twain_64/EPSON*", false},
        {"${TROVANE_DETECT_ROOT}/twain_32/*", false},
        {"${TROVANE_DETECT_ROOT}/twain_64", true},
    };
    for (const auto& c : cases) {
        // With the driver and registry lists empty the path alone decides, and a path hit carries
        // no version.
        EXPECT_EQ(seen(machine.Installed(rules({}, {}, {c.path}))),
                  std::make_pair(c.installed, std::string()))
            << c.path;
    }
    // A later path counts when an earlier one is missing.
    EXPECT_TRUE(
        machine.Installed(rules({}, {}, {"${TROVANE_DETECT_ROOT}/nope", "${TROVANE_DETECT_ROOT}/twain_64"})));
}

TEST_F(InstalledTest, CommandsOnTheSearchPath) {
    fakes::FakeEnv fake(fakes::PathMode::Only);
    fake.Install("trovane-detect-tool");
    // The first command is missing, so the search has to go on to the second. A command hit is an
    // empty string, not nullopt.
    EXPECT_EQ(machine.Installed(rules({}, {}, {}, {"trovane-detect-missing", "trovane-detect-tool"})),
              std::optional<std::string>(""));
    EXPECT_FALSE(machine.Installed(rules({}, {}, {}, {"trovane-detect-missing"})));
    // Paths are looked at before commands.
    EXPECT_TRUE(machine.Installed(rules({}, {}, {"${TROVANE_DETECT_ROOT}/nope"}, {"trovane-detect-tool"})));
}

// A command remembers what it looked up; the next command (a new Machine)
// sees a program that appeared since.
TEST_F(InstalledTest, LookupsLastOneMachine) {
    fakes::FakeEnv fake(fakes::PathMode::Only);
    const catalog::Detect tool = rules({}, {}, {}, {"trovane-detect-later"});
    EXPECT_FALSE(machine.Installed(tool));
    fake.Install("trovane-detect-later");
    // The program exists by now, so this shows that a miss is remembered just as a hit would be.
    EXPECT_FALSE(machine.Installed(tool)) << "one command keeps its first answer";
    Machine next{readers()};
    EXPECT_TRUE(next.Installed(tool));
}

}  // namespace
}  // namespace trovane::detect
