// The office PC of tests/data/real-pc: its uninstall entries as real
// installers name them, the program files detection looks for, and what each
// built-in Windows application must answer there. Detection over the matcher
// (Linux) and trovane.exe over the real registry (Wine) check the same table.
#pragma once

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace trovane::testsupport {

struct RealPcEntry {
    std::string name, version, publisher;
};

struct RealPcFile {
    std::string variable;  // the environment variable naming the folder it lies under
    std::string relative;  // below that folder, with "/"
};

struct RealPcAnswer {
    std::string app;
    bool installed = false;
    std::string version;
};

struct RealPc {
    std::vector<RealPcEntry> entries;
    std::vector<RealPcFile> files;
    std::vector<RealPcAnswer> answers;
    // The variables the files lie under, each to be pointed at a folder of the test's.
    static std::vector<std::string> variables() {
        return {"ProgramFiles", "ProgramFiles(x86)", "LOCALAPPDATA"};
    }
};

namespace realpc {

// dataLines: the lines of a fixture file without blank lines and # comments.
inline std::vector<std::string> dataLines(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        out.push_back(line);
    }
    return out;
}

inline std::vector<std::string> tabFields(const std::string& line) {
    std::vector<std::string> out;
    std::stringstream in(line);
    for (std::string field; std::getline(in, field, '\t');)
        out.push_back(field);
    if (!line.empty() && line.back() == '\t') out.emplace_back();
    return out;
}

}  // namespace realpc

// LoadRealPc reads the fixture from dir (tests/data/real-pc); a malformed line throws.
inline RealPc LoadRealPc(const std::string& dir) {
    RealPc pc;
    for (const auto& line : realpc::dataLines(dir + "/uninstall.tsv")) {
        auto f = realpc::tabFields(line);
        if (f.size() != 3 || f[0].empty()) throw std::runtime_error("uninstall.tsv: bad line: " + line);
        pc.entries.push_back({f[0], f[1], f[2]});
    }
    for (const auto& line : realpc::dataLines(dir + "/files.txt")) {
        auto slash = line.find('/');
        if (slash == std::string::npos || slash == 0)
            throw std::runtime_error("files.txt: bad line: " + line);
        pc.files.push_back({line.substr(0, slash), line.substr(slash + 1)});
    }
    for (const auto& line : realpc::dataLines(dir + "/expected.tsv")) {
        auto f = realpc::tabFields(line);
        if (f.size() < 3 || (f[1] != "installed" && f[1] != "absent") ||
            (f[1] == "absent" && !f[2].empty()) || (f.size() > 3 && f[3].rfind("#", 0) != 0)) {
            throw std::runtime_error("expected.tsv: bad line: " + line);
        }
        pc.answers.push_back({f[0], f[1] == "installed", f[2]});
    }
    return pc;
}

}  // namespace trovane::testsupport
