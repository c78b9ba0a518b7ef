// CryptGenRandom from a provider context that holds no keys; it fills the whole buffer or fails.
// It has no way to tell that a read would wait, so the read without waiting reads, and reports that
// it did not wait.
#include <windows.h>

#include <wincrypt.h> // needs windows.h first

#include <algorithm>
#include <optional>
#include <span>
#include <string>

#include "pwmill/platform/random_source.hpp"
#include "pwmill/platform/utf16.hpp"

namespace pwmill::platform {
namespace {

// "<call>: <system message>", the message as FormatMessageW words it, without its line break.
std::string failure(std::string_view call, DWORD error) {
    std::string message(call);
    message.append(": ");
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    if (length == 0 || text == nullptr) {
        message.append("error ");
        message.append(std::to_string(error));
        return message;
    }
    std::u16string wide(length, u'\0');
    std::transform(text, text + length, wide.begin(),
                   [](wchar_t unit) { return static_cast<char16_t>(unit); });
    LocalFree(text);
    while (!wide.empty() && (wide.back() == u'\n' || wide.back() == u'\r')) {
        wide.pop_back();
    }
    message.append(utf16_to_utf8(wide));
    return message;
}

std::optional<std::string> read_crypt_gen_random(std::span<unsigned char> destination) {
    HCRYPTPROV provider = 0;
    if (!CryptAcquireContextW(&provider, nullptr, nullptr, PROV_RSA_FULL,
                              CRYPT_VERIFYCONTEXT | CRYPT_SILENT)) {
        return failure("CryptAcquireContext", GetLastError());
    }
    std::optional<std::string> result;
    while (!destination.empty()) {
        // The length parameter is a DWORD; larger requests go in pieces.
        const std::size_t piece = std::min<std::size_t>(destination.size(), 1u << 30);
        if (!CryptGenRandom(provider, static_cast<DWORD>(piece), destination.data())) {
            result = failure("CryptGenRandom", GetLastError());
            break;
        }
        destination = destination.subspan(piece);
    }
    CryptReleaseContext(provider, 0);
    return result;
}

ImmediateRead read_crypt_gen_random_at_once(std::span<unsigned char> destination) {
    return {.would_wait = false, .failure = read_crypt_gen_random(destination)};
}

} // namespace

RandomSource system_random_source() {
    return {.name = "CryptGenRandom",
            .read = read_crypt_gen_random,
            .read_without_waiting = read_crypt_gen_random_at_once};
}

} // namespace pwmill::platform
