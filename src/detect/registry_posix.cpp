// Outside Windows there is no uninstall registry: the snapshot is empty and
// registry rules never match.
#include "detect/snapshot.h"

namespace trovane::detect {

std::vector<Entry> readRegistryEntries() {
    return {};
}

}  // namespace trovane::detect
