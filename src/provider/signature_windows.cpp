// Authenticode through WinVerifyTrust, the check Windows itself makes
// before it runs a downloaded program.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// after windows.h
#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <cstdio>

#include "platform/system.h"
#include "provider/signature.h"

namespace trovane::provider {
namespace {

std::string reason(LONG status) {
    // WinVerifyTrust returns a LONG, but the values are HRESULT codes, the type of the constants
    // below.
    switch (static_cast<HRESULT>(status)) {
        case TRUST_E_NOSIGNATURE:
        case TRUST_E_SUBJECT_FORM_UNKNOWN:
        case TRUST_E_PROVIDER_UNKNOWN:
            return "it is not signed";
        case TRUST_E_BAD_DIGEST:
            return "it was changed after it was signed";
        case TRUST_E_EXPLICIT_DISTRUST:
        case TRUST_E_SUBJECT_NOT_TRUSTED:
            return "its signer is not trusted";
        case CERT_E_UNTRUSTEDROOT:
        case CERT_E_CHAINING:
            return "its signature does not lead to a trusted root certificate";
        case CERT_E_EXPIRED:
            return "its signing certificate has expired";
        case CERT_E_REVOKED:
            return "its signing certificate was revoked";
        // A revocation list that cannot be reached, as on an offline machine, is a refusal too,
        // with wording of its own.
        case CERT_E_REVOCATION_FAILURE:
            return "the revocation of its signing certificate could not be checked";
        default:
            break;
    }
    // "0x", eight digits and the terminator need 11 bytes. The cast to unsigned shows a negative
    // status in its usual form, such as 0x80004005.
    char code[32];
    std::snprintf(code, sizeof code, "0x%08lx", static_cast<unsigned long>(status));
    return std::string("its signature is not valid (") + code + ")";
}

}  // namespace

base::Expected<void> checkSignature(const std::string& file) {
    // info keeps only a pointer into this string, so path must outlive both WinVerifyTrust calls.
    std::wstring path = platform::Wide(file);
    WINTRUST_FILE_INFO info{};
    info.cbStruct = sizeof info;
    info.pcwszFilePath = path.c_str();
    WINTRUST_DATA data{};
    data.cbStruct = sizeof data;
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_WHOLECHAIN;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &info;
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    // Revocation is checked along the chain except for the root, which has no issuer above it to
    // revoke it.
    data.dwProvFlags = WTD_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT;
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    LONG status = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    // The verify call leaves state allocated behind data, and only a close call with the same
    // structure frees it. It runs whatever the verdict, and its own result is dropped so that
    // status keeps the first one.
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    if (status == ERROR_SUCCESS) return {};
    return base::Error("refusing to run " + file + ": " + reason(status) +
                       ", and the catalog gives no sha256 to check it; add sha256 to the catalog");
}

}  // namespace trovane::provider
