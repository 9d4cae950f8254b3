// The run log. Every line goes to the file behind a local HH:MM:SS stamp;
// the console gets the lines at or above its level. One lock serialises both
// so concurrent writers never interleave within a line.
#include "logx/logx.h"

#include <fmt/chrono.h>

#include <chrono>
#include <ctime>

#include "logx/log_file.h"
#include "platform/platform.h"
#include "platform/system.h"

namespace trovane::logx {
namespace {

std::tm localTime(std::time_t t) {
    try {
        return fmt::localtime(t);
    } catch (const std::exception&) {
        return std::tm{};
    }
}

std::string clockStamp() {
    return fmt::format("{:%H:%M:%S} ", localTime(std::time(nullptr)));
}

void writeFile(std::FILE* f, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), f);
    std::fflush(f);
}

}  // namespace

base::Expected<void> createParents(const std::string& path) {
    const std::string dir = platform::FromPath(platform::ToPath(path).parent_path());
    if (dir.empty()) return {};
    return platform::MakeDirs(dir);
}

Logger::Logger(std::ostream& console, Level level) : console_(console), level_(level) {}

Logger::~Logger() {
    Close();
}

base::Expected<void> Logger::AttachFile(const std::string& path) {
    if (path.empty()) return {};
    if (auto made = createParents(path); !made) return made.error();
    auto opened = openAppend(path);
    if (!opened) return opened.error();
    const std::string banner = fmt::format("\n=== trovane run started {} ===\n",
                                           platform::TimeStamp(std::chrono::system_clock::now()));
    std::FILE* previous = nullptr;
    {
        std::lock_guard lock(mu_);
        previous = file_;
        file_ = *opened;
        writeFile(file_, banner);
    }
    if (previous != nullptr) std::fclose(previous);
    return {};
}

void Logger::Close() {
    std::FILE* f = nullptr;
    {
        std::lock_guard lock(mu_);
        f = file_;
        file_ = nullptr;
    }
    if (f != nullptr) std::fclose(f);
}

bool Logger::HasFile() const {
    std::lock_guard lock(mu_);
    return file_ != nullptr;
}

void Logger::writeFileOnly(std::string_view text) {
    std::lock_guard lock(mu_);
    if (file_ != nullptr) writeFile(file_, text);
}

void Logger::writeConsoleOnly(Level level, std::string_view line) {
    std::lock_guard lock(mu_);
    if (static_cast<int>(level) < static_cast<int>(level_)) return;
    try {
        console_ << line << '\n';
        console_.flush();
    } catch (const std::exception&) {
        // A broken console must not stop the server.
    }
}

void Logger::emit(Level level, std::string_view prefix, std::string_view message) {
    std::string line;
    line.reserve(prefix.size() + message.size() + 2);
    if (!prefix.empty()) {
        line += prefix;
        line += ' ';
    }
    line += message;
    line += '\n';

    std::lock_guard lock(mu_);
    if (file_ != nullptr) writeFile(file_, clockStamp() + line);
    if (static_cast<int>(level) >= static_cast<int>(level_)) {
        try {
            console_.write(line.data(), static_cast<std::streamsize>(line.size()));
            console_.flush();
        } catch (const std::exception&) {
            // A broken console must not stop the run.
        }
    }
}

}  // namespace trovane::logx
