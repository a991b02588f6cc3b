#include "idp/pkce.h"

#include <openssl/rand.h>
#include <openssl/sha.h>

#include <vector>

#include "idp/text.h"

namespace tarvelle::idp {

Result<std::string> random_urlsafe(std::size_t n) {
    std::vector<unsigned char> bytes(n);
    if (n > 0 && RAND_bytes(bytes.data(), static_cast<int>(n)) != 1)
        return fail("random generator unavailable");
    return base64url_unpadded(bytes.data(), bytes.size());
}

std::string code_challenge_s256(std::string_view code_verifier) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(code_verifier.data()), code_verifier.size(),
           digest);
    return base64url_unpadded(digest, sizeof digest);
}

}  // namespace tarvelle::idp
