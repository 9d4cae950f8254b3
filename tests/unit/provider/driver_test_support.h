// What the driver provider's tests share: a driver share in a temporary
// folder holding a package (as a folder and as a ZIP), INF texts, and pnputil,
// powershell and msiexec played by the fake tool. Temporary "trovane-driver-"
// folders are checked after every test.
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "detect/machine.h"
#include "fake_env.h"
#include "provider/driver.h"
#include "provider/inf.h"
#include "provider/provider.h"
#include "provider_test_support.h"
#include "support/archives.h"
#include "support/scratch.h"

namespace trovane::provider {

using fakes::ArgLists;
using Strings = std::vector<std::string>;

// inf is an INF text declaring models under a decorated manufacturer.
inline std::string inf(const Strings& models) {
    std::string text =
        "[Version]\r\nClass=Printer\r\n[Manufacturer]\r\n%Mfg% = Vendor,NTamd64\r\n[Vendor.NTamd64]\r\n";
    for (const auto& m : models)
        text += "\"" + m + "\" = install, USBPRINT\\Model\r\n";
    return text + "[Strings]\r\nMfg = \"Vendor\"\r\n";
}

// utf16le: ASCII text as UTF-16 little-endian with its byte order mark.
inline std::string utf16le(const std::string& ascii) {
    std::string out = "\xFF\xFE";
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

inline std::string zip(const std::map<std::string, std::string>& files) {
    return testsupport::packFiles(testsupport::Packing::Zip, files);
}

inline const std::string kPCL = "HP Universal Printing PCL 6 (v7.1.0)";
inline const std::string kPS = "HP Universal Printing PS";

inline std::string addDriver(const std::string& name) {
    return "Add-PrinterDriver -Name '" + name + "' -ErrorAction Stop";
}
inline fakes::Args psArgs(const std::string& command) {
    return {"-NoProfile", "-NonInteractive", "-Command", command};
}

class DriverTest : public testing::Test {
protected:
    void SetUp() override {
        // The package: two INF files (one UTF-16, one in a subfolder) and a file that is not one.
        package = {{"hpcu255u.inf", utf16le(inf({kPCL, kPS}))},
                   {"x64/extra.inf", inf({kPCL, "HP Color Extra"})},
                   {"readme.txt", "read me"}};
        for (const auto& [name, content] : package)
            share.write("hp/upd/" + name, content);
        share.write("hp/upd.zip", zip(package));
        share.write("single/only.inf", inf({"Single Model"}));
        lo.opts.CacheDir = dir / "cache";
        lo.opts.Arch = "amd64";
        fake.Install({"pnputil", "powershell", "msiexec"});
    }
    void TearDown() override { EXPECT_EQ(leftovers(), Strings{}) << "temporary folders outlived the run"; }

    catalog::Source src(const std::string& rel, const std::string& match = "", const std::string& kind = "") {
        catalog::Source s;
        s.Provider = "driver";
        s.Extra().URL = "$TROVANE_DRIVERS/" + rel;
        s.Extra().DriverMatch = match;
        s.Extra().Kind = kind;
        return s;
    }
    // leftovers: the temporary package folders still in the temporary folder.
    Strings leftovers() const {
        Strings out;
        for (const auto& e : std::filesystem::directory_iterator(tmp))
            if (e.path().filename().string().rfind("trovane-driver-", 0) == 0)
                out.push_back(e.path().string());
        return out;
    }
    // pnputilFolder: the folder of the one pnputil run, from its wildcard argument.
    std::string pnputilFolder() const {
        auto calls = fake.Calls("pnputil");
        if (calls.size() != 1 || calls[0].size() != 4) return "";
        EXPECT_EQ(calls[0][0], "/add-driver");
        EXPECT_EQ(calls[0][2], "/subdirs");
        EXPECT_EQ(calls[0][3], "/install");
        const std::string& wildcard = calls[0][1];
        return base::HasSuffix(wildcard, "/*.inf") ? wildcard.substr(0, wildcard.size() - 6) : "";
    }
    base::Expected<Outcome> install(const catalog::Source& s) { return p->Install(ctx, s, lo.opts); }

    testsupport::ScratchDir dir{"driver"};
    testsupport::ScratchDir share{"share"};
    // The temporary folder the provider unpacks into, watched for leftovers.
    std::string tmp = [this] {
        std::filesystem::create_directories(dir.path() / "tmp");
        return dir / "tmp";
    }();
    testsupport::ScopedEnv tmpdir{"TMPDIR", tmp};
    testsupport::ScopedEnv drivers{"TROVANE_DRIVERS", share.str()};
    std::map<std::string, std::string> package;
    fakes::FakeEnv fake;
    LoggedOpts lo;
    ProviderRef p = *Get("driver");
    base::Context ctx = base::Context::Background();
};

}  // namespace trovane::provider
