#include "engine/engine.h"
#include "platform/system.h"

namespace trovane::engine {

std::string formatStartedAt(std::chrono::system_clock::time_point t) {
    return platform::TimeStamp(t);
}

}  // namespace trovane::engine
