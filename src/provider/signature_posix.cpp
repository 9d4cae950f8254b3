// Authenticode belongs to Windows; the Windows kinds run here only under tests.
#include "provider/signature.h"

namespace trovane::provider {

base::Expected<void> checkSignature(const std::string&) {
    return {};
}

}  // namespace trovane::provider
