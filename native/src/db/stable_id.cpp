#include "db/stable_id.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <memory>

namespace tarvelle::db {

namespace {

constexpr std::array<unsigned char, 16> kDnsNamespace = {0x6b, 0xa7, 0xb8, 0x10, 0x9d, 0xad,
                                                         0x11, 0xd1, 0x80, 0xb4, 0x00, 0xc0,
                                                         0x4f, 0xd4, 0x30, 0xc8};

bool is_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool is_hyphenated(std::string_view t) {
    if (t.size() != 36) return false;
    for (std::size_t i = 0; i < t.size(); ++i) {
        bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? t[i] != '-' : !is_hex(t[i])) return false;
    }
    return true;
}

}  // namespace

std::string stable_id(std::string_view kind, std::int64_t id) {
    std::string name = "ostrel:";
    name.append(kind);
    name += ':';
    name += std::to_string(id);

    // The passes ask for a stable id per card and canvas, hundreds of thousands at a start: the
    // digest is fetched once and each thread keeps one context. SHA-1 over a few dozen bytes
    // fails only when memory runs out; the digest then stays zeroed rather than undefined.
    static EVP_MD* const sha1 = EVP_MD_fetch(nullptr, "SHA1", nullptr);
    thread_local const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(
        EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    unsigned char digest[EVP_MAX_MD_SIZE] = {};
    unsigned int digest_len = 0;
    if (sha1 != nullptr && ctx != nullptr && EVP_DigestInit_ex2(ctx.get(), sha1, nullptr) == 1 &&
        EVP_DigestUpdate(ctx.get(), kDnsNamespace.data(), kDnsNamespace.size()) == 1 &&
        EVP_DigestUpdate(ctx.get(), name.data(), name.size()) == 1 &&
        EVP_DigestFinal_ex(ctx.get(), digest, &digest_len) != 1)
        std::fill(std::begin(digest), std::end(digest), 0);
    digest[6] = static_cast<unsigned char>((digest[6] & 0x0F) | 0x50);
    digest[8] = static_cast<unsigned char>((digest[8] & 0x3F) | 0x80);

    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += kHex[digest[i] >> 4];
        out += kHex[digest[i] & 0x0F];
    }
    return out;
}

bool parses_as_uuid(std::string_view text) {
    if (text.size() == 32) {
        for (char c : text)
            if (!is_hex(c)) return false;
        return true;
    }
    if (text.size() == 38 && text.front() == '{' && text.back() == '}')
        return is_hyphenated(text.substr(1, 36));
    constexpr std::string_view kUrn = "urn:uuid:";
    if (text.starts_with(kUrn)) return is_hyphenated(text.substr(kUrn.size()));
    return is_hyphenated(text);
}

}  // namespace tarvelle::db
