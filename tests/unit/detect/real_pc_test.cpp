// The built-in catalog's Windows detection on an office PC: its uninstall
// entries and program files from tests/data/real-pc, each application's
// answer against the fixture's table.
#include "support/real_pc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>

#include "catalog/catalog.h"
#include "detect/machine.h"
#include "support/scratch.h"

namespace trovane::detect {
namespace {

using testsupport::RealPc;

// Rebuilds the PC's program files in a scratch folder and points the environment variables there,
// so that path rules find the recorded files and not those of the system running the test.
class RealPcTest : public testing::Test {
protected:
    void SetUp() override {
        pc = testsupport::LoadRealPc(std::string(TROVANE_TESTDATA) + "/real-pc");
        const auto vars = RealPc::variables();
        // Runs over all the listed variables, even those without a file, so that none keeps its
        // real value during the test.
        for (const auto& var : vars)
            env.push_back(std::make_unique<testsupport::ScopedEnv>(var, scratch / var));
        for (const auto& file : pc.files) {
            // A file under an unlisted variable would land where no variable points and look like
            // a detection miss, so it stops the set-up instead.
            ASSERT_NE(std::find(vars.begin(), vars.end(), file.variable), vars.end()) << file.variable;
            scratch.touch(file.variable + "/" + file.relative);
        }
    }

    // Declared before env because members are destroyed in reverse: the ScopedEnv objects go
    // first, while the folder their values name still exists.
    testsupport::ScratchDir scratch{"real-pc"};
    std::vector<std::unique_ptr<testsupport::ScopedEnv>> env;
    RealPc pc;
};

TEST_F(RealPcTest, EveryWindowsApplicationAnswersAsTheTableSays) {
    // A fixture that loads short fails here, not later as a series of wrong answers.
    ASSERT_GE(pc.entries.size(), 40u);
    std::vector<Entry> entries;
    for (const auto& e : pc.entries)
        entries.push_back({e.name, e.version, e.publisher, "", ""});
    // The registry reader refers to the local entries, which must be filled before the first
    // lookup and outlive the Machine. The spooler is empty, so driver rules match nothing here.
    Machine machine(Machine::Readers{[&] { return entries; }, [] { return std::vector<PrinterDriver>{}; }});

    auto catalog = catalog::Embedded();
    ASSERT_TRUE(catalog.ok()) << catalog.error().message;
    // Points into pc.answers, so that vector must not change while the table is in use.
    std::map<std::string, const testsupport::RealPcAnswer*> table;
    for (const auto& answer : pc.answers)
        EXPECT_TRUE(table.emplace(answer.app, &answer).second) << answer.app << " is in the table twice";

    size_t checked = 0;
    for (const auto& app : catalog->ForPlatform("windows")) {
        auto row = table.find(app->ID);
        if (row == table.end()) {
            ADD_FAILURE() << app->ID << " has no row in expected.tsv";
            continue;
        }
        // Counted only once a row is found. As table keys are unique, a count below the table's
        // size at the end means rows without an application.
        ++checked;
        auto got = machine.Installed(app->TargetFor("windows")->Detect);
        EXPECT_EQ(got.has_value(), row->second->installed)
            << app->ID << " found " << got.value_or("(nothing)");
        // Versions are compared only when both sides say installed: got may be empty otherwise,
        // and a disagreement is already reported above.
        if (got && row->second->installed) {
            EXPECT_EQ(*got, row->second->version) << app->ID;
        }
    }
    EXPECT_EQ(checked, table.size()) << "expected.tsv names applications the catalog does not have";
}

}  // namespace
}  // namespace trovane::detect
