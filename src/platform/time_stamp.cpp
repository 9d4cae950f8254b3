// RFC 3339 time stamps in local time, for the run log's banner and the run
// summary.
#include <fmt/chrono.h>
#include <fmt/format.h>

#include <cstdint>
#include <ctime>

#include "platform/system.h"

namespace trovane::platform {

std::string TimeStamp(std::chrono::system_clock::time_point t) {
    using namespace std::chrono;
    const std::time_t secs = system_clock::to_time_t(t);
    std::tm local{};
    try {
        local = fmt::localtime(secs);
    } catch (const std::exception&) {
        local = fmt::gmtime(secs);
    }
    // The zone offset is the local wall clock read as if it were UTC, minus
    // the instant; this needs no platform-specific tm_gmtoff.
    const sys_days date = year{local.tm_year + 1900} / month{static_cast<unsigned>(local.tm_mon + 1)} /
                          day{static_cast<unsigned>(local.tm_mday)};
    const sys_seconds wall = date + hours{local.tm_hour} + minutes{local.tm_min} + seconds{local.tm_sec};
    const std::int64_t offset = (wall - time_point_cast<seconds>(system_clock::from_time_t(secs))).count();

    std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", local.tm_year + 1900,
                                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    if (offset == 0) return out + "Z";
    const std::int64_t mins = (offset < 0 ? -offset : offset) / 60;
    return out + fmt::format("{}{:02}:{:02}", offset < 0 ? '-' : '+', mins / 60, mins % 60);
}

}  // namespace trovane::platform
