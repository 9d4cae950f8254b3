// Installers fetched without a catalog digest are run only when Windows
// vouches for their publisher (Authenticode).
#pragma once

#include <string>

#include "base/expected.h"

namespace trovane::provider {

// checkSignature: success when file carries a valid Authenticode signature
// that chains to a root the machine trusts; otherwise the refusal, worded
// for the user. Other systems have no Authenticode and accept every file.
base::Expected<void> checkSignature(const std::string& file);

}  // namespace trovane::provider
