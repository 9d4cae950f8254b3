// The run log. Every line goes to the file behind a local HH:MM:SS stamp;
// the console gets the lines at or above its level. One lock serialises both
// so concurrent writers never interleave within a line.
#include "logx/logx.h"

#include <fmt/chrono.h>

#include <chrono>
#include <ctime>
#include <system_error>

#include "logx/log_file.h"

namespace trovane::logx {
namespace {

std::tm localTime(std::time_t t) {
    try {
        return fmt::localtime(t);
    } catch (const std::exception&) {
        return std::tm{};
    }
}

long long secondsOf(const std::tm& tm) {
    using namespace std::chrono;
    const sys_days day = year{tm.tm_year + 1900} / month{static_cast<unsigned>(tm.tm_mon + 1)} /
                         static_cast<unsigned>(tm.tm_mday);
    return day.time_since_epoch().count() * 86400LL + tm.tm_hour * 3600LL + tm.tm_min * 60LL + tm.tm_sec;
}

// rfc3339 writes t in local time to the second, with the zone as Z for UTC
// or +hh:mm.
std::string rfc3339(std::time_t t) {
    const std::tm local = localTime(t);
    std::tm utc{};
    try {
        utc = fmt::gmtime(t);
    } catch (const std::exception&) {
        utc = local;
    }
    const long long offset = (secondsOf(local) - secondsOf(utc)) / 60;
    std::string zone = "Z";
    if (offset != 0) {
        const long long abs = offset < 0 ? -offset : offset;
        zone = fmt::format("{}{:02}:{:02}", offset < 0 ? '-' : '+', abs / 60, abs % 60);
    }
    return fmt::format("{:%Y-%m-%dT%H:%M:%S}", local) + zone;
}

std::string clockStamp() {
    return fmt::format("{:%H:%M:%S} ", localTime(std::time(nullptr)));
}

void writeFile(std::FILE* f, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), f);
    std::fflush(f);
}

}  // namespace

std::string sysError(int err) {
    std::string text = std::generic_category().message(err);
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
    return text;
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
    const std::string banner = fmt::format("\n=== trovane run started {} ===\n", rfc3339(std::time(nullptr)));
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
