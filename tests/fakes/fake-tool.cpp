// fake-tool: one stand-in for every outside program the tests need (winget,
// apt-get, dpkg-query, sudo, ...). Installed under those names in a test's
// folder, it takes its own name from argv[0], appends the call to the calls
// log in $FAKE_TOOL_DIR and acts out the first scenario rule for that name
// whose conditions hold. With no matching rule it prints nothing and exits 0.
//
// Scenario file ($FAKE_TOOL_DIR/scenario.txt), one "<key> <value>" per line,
// values escaped as in fake_format.h, a tab before each item of a list:
//   rule NAME            starts a rule for the program NAME
//   has WORD             condition: some argument equals WORD (all must hold)
//   seq <tab>W1<tab>W2   condition: the words appear as consecutive arguments
//   args <tab>W1<tab>W2  condition: the arguments are exactly these (empty: none)
//   if-exists STATE      condition: state file STATE exists
//   if-missing STATE     condition: state file STATE does not exist
//   stdout TEXT          write TEXT to standard output (repeatable)
//   stderr TEXT          write TEXT to standard error (repeatable)
//   sleep MS             then sleep MS milliseconds
//   create STATE         then create state file STATE
//   remove STATE         then remove state file STATE
//   exec-rest OPTS       then run the rest of the arguments as a command (and
//                        stop: its status is ours), like
//                        sudo: skip option words (OPTS take a value), apply
//                        NAME=value words to the environment, stop after "--"
//   hold MS              leave a helper that keeps both output streams open
//                        for MS milliseconds after this program ends
//   exit CODE            the exit status (default 0)
// Effects happen in that order. Plain standard C++ (plus exec/fork), so it
// builds for Windows too.
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fake_format.h"

#ifdef _WIN32
#include <process.h>
#define environ _environ
#else
#include <unistd.h>
extern char** environ;  // NOLINT: POSIX
#endif

namespace fs = std::filesystem;
namespace format = trovane::fakes::format;

namespace {

struct Rule {
    std::string tool;
    std::vector<std::string> has;
    std::vector<std::vector<std::string>> seqs;
    bool exact = false;
    std::vector<std::string> args;
    std::vector<std::string> ifExists, ifMissing;
    std::string out, err;
    int sleepMs = 0;
    std::vector<std::string> creates, removes;
    bool execRest = false;
    std::vector<std::string> valueOptions;
    int holdMs = 0;
    int exitCode = 0;
};

std::string toolName(const char* argv0) {
    std::string name = fs::path(argv0 != nullptr ? argv0 : "").filename().string();
    if (name.size() > 4) {
        std::string ext = name.substr(name.size() - 4);
        for (auto& c : ext)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (ext == ".exe") name.resize(name.size() - 4);
    }
    return name;
}

std::vector<Rule> loadRules(const fs::path& file) {
    std::vector<Rule> rules;
    std::ifstream in(file, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        auto [key, value] = format::Line(line);
        if (key.empty() || key[0] == '#') continue;
        if (key == "rule") {
            rules.emplace_back();
            rules.back().tool = format::Unescape(value);
            continue;
        }
        if (rules.empty()) continue;
        Rule& r = rules.back();
        if (key == "has") {
            r.has.push_back(format::Unescape(value));
        } else if (key == "seq") {
            r.seqs.push_back(format::UnescapeList(value));
        } else if (key == "args") {
            r.exact = true;
            r.args = format::UnescapeList(value);
        } else if (key == "if-exists") {
            r.ifExists.push_back(format::Unescape(value));
        } else if (key == "if-missing") {
            r.ifMissing.push_back(format::Unescape(value));
        } else if (key == "stdout") {
            r.out += format::Unescape(value);
        } else if (key == "stderr") {
            r.err += format::Unescape(value);
        } else if (key == "sleep") {
            r.sleepMs = std::atoi(std::string(value).c_str());
        } else if (key == "create") {
            r.creates.push_back(format::Unescape(value));
        } else if (key == "remove") {
            r.removes.push_back(format::Unescape(value));
        } else if (key == "exec-rest") {
            r.execRest = true;
            r.valueOptions = format::UnescapeList(value);
        } else if (key == "hold") {
            r.holdMs = std::atoi(std::string(value).c_str());
        } else if (key == "exit") {
            r.exitCode = std::atoi(std::string(value).c_str());
        }
    }
    return rules;
}

bool containsSeq(const std::vector<std::string>& args, const std::vector<std::string>& seq) {
    if (seq.empty()) return true;
    for (std::size_t i = 0; i + seq.size() <= args.size(); ++i) {
        bool all = true;
        for (std::size_t k = 0; k < seq.size() && all; ++k)
            all = args[i + k] == seq[k];
        if (all) return true;
    }
    return false;
}

bool matches(const Rule& r, const std::vector<std::string>& args, const fs::path& stateDir) {
    for (const auto& word : r.has) {
        if (!containsSeq(args, {word})) return false;
    }
    for (const auto& seq : r.seqs) {
        if (!containsSeq(args, seq)) return false;
    }
    if (r.exact && args != r.args) return false;
    std::error_code ec;
    for (const auto& s : r.ifExists) {
        if (!fs::exists(stateDir / s, ec)) return false;
    }
    for (const auto& s : r.ifMissing) {
        if (fs::exists(stateDir / s, ec)) return false;
    }
    return true;
}

void recordCall(const fs::path& file, const std::string& tool, const std::vector<std::string>& args) {
    std::string record = "call " + format::Escape(tool) + "\n";
    for (const auto& a : args)
        record += "arg " + format::Escape(a) + "\n";
    std::error_code ec;
    record += "cwd " + format::Escape(fs::current_path(ec).string()) + "\n";
    for (char** e = environ; e != nullptr && *e != nullptr; ++e)
        record += "env " + format::Escape(*e) + "\n";
    record += "end\n";
    // One unbuffered write per record keeps concurrent callers' records whole.
    std::FILE* f = std::fopen(file.string().c_str(), "ab");
    if (f == nullptr) return;
    std::setvbuf(f, nullptr, _IONBF, 0);
    std::fwrite(record.data(), 1, record.size(), f);
    std::fclose(f);
}

void setEnv(const std::string& entry) {
    auto eq = entry.find('=');
#ifdef _WIN32
    _putenv_s(entry.substr(0, eq).c_str(), entry.substr(eq + 1).c_str());
#else
    ::setenv(entry.substr(0, eq).c_str(), entry.substr(eq + 1).c_str(), 1);
#endif
}

// execRest runs the words after the options as sudo would and does not return
// on POSIX; on Windows it waits for the command and returns its status.
int execRest(const std::vector<std::string>& args, const std::vector<std::string>& valueOptions) {
    std::size_t i = 0;
    while (i < args.size()) {
        const auto& w = args[i];
        if (w == "--") {
            ++i;
            break;
        }
        if (!w.empty() && w[0] == '-') {
            bool takesValue = false;
            for (const auto& o : valueOptions)
                takesValue = takesValue || o == w;
            i += takesValue ? 2 : 1;
            continue;
        }
        if (w.find('=') != std::string::npos && w[0] != '=') {
            setEnv(w);
            ++i;
            continue;
        }
        break;
    }
    if (i >= args.size()) {
        std::cerr << "fake-tool: exec-rest: no command\n";
        return 127;
    }
    std::vector<char*> argv;
    for (std::size_t k = i; k < args.size(); ++k)
        argv.push_back(const_cast<char*>(args[k].c_str()));
    argv.push_back(nullptr);
    std::cout.flush();
    std::cerr.flush();
#ifdef _WIN32
    intptr_t rc = _spawnvp(_P_WAIT, argv[0], argv.data());
    if (rc != -1) return static_cast<int>(rc);
#else
    ::execvp(argv[0], argv.data());
#endif
    std::cerr << "fake-tool: exec-rest: cannot run " << args[i] << "\n";
    return 127;
}

// hold leaves a helper behind that inherits both output streams and keeps
// them open for ms milliseconds.
void hold(int ms, const char* self) {
#ifdef _WIN32
    std::string arg = std::to_string(ms);
    _spawnl(_P_NOWAIT, self, "fake-tool", "--fake-hold-ms", arg.c_str(), nullptr);
#else
    (void)self;
    if (::fork() == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        ::_exit(0);
    }
#endif
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--fake-hold-ms") {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(argv[2])));
        return 0;
    }
    std::string tool = toolName(argc > 0 ? argv[0] : nullptr);
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);

    const char* dirEnv = std::getenv(format::kDirVariable);
    if (dirEnv == nullptr || *dirEnv == '\0') {
        std::cerr << "fake-tool: " << format::kDirVariable << " is not set\n";
        return 97;
    }
    fs::path dir(dirEnv);
    fs::path stateDir = dir / format::kStateDir;
    recordCall(dir / format::kCallsFile, tool, args);

    const Rule* rule = nullptr;
    auto rules = loadRules(dir / format::kScenarioFile);
    for (const auto& r : rules) {
        if (r.tool == tool && matches(r, args, stateDir)) {
            rule = &r;
            break;
        }
    }
    if (rule == nullptr) return 0;

    std::cout << rule->out << std::flush;
    std::cerr << rule->err << std::flush;
    if (rule->sleepMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(rule->sleepMs));
    std::error_code ec;
    for (const auto& s : rule->creates) {
        fs::create_directories(stateDir, ec);
        std::ofstream(stateDir / s).put('\n');
    }
    for (const auto& s : rule->removes)
        fs::remove(stateDir / s, ec);
    if (rule->execRest) return execRest(args, rule->valueOptions);
    if (rule->holdMs > 0) hold(rule->holdMs, argv[0]);
    return rule->exitCode;
}
