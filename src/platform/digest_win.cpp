/*
 * Computes the MD5 with a CNG hash object fed piece by piece, then has CryptoAPI turn the 16 bytes
 * into base64. Each failed call throws DigestError, and the handles opened so far are closed by
 * their owners.
 */
#include "platform/digest.h"

#include <windows.h>
#include <bcrypt.h>
#include <wincrypt.h>

#include <algorithm>
#include <memory>

namespace digest {

namespace {

struct AlgorithmCloser {
    void operator()(BCRYPT_ALG_HANDLE h) const { BCryptCloseAlgorithmProvider(h, 0); }
};
struct HashCloser {
    void operator()(BCRYPT_HASH_HANDLE h) const { BCryptDestroyHash(h); }
};

bool ok(NTSTATUS status) { return status >= 0; }

}  // namespace

std::string md5_base64(std::string_view data) {
    BCRYPT_ALG_HANDLE alg_raw = nullptr;
    if (!ok(BCryptOpenAlgorithmProvider(&alg_raw, BCRYPT_MD5_ALGORITHM, nullptr, 0)))
        throw DigestError("cannot open the MD5 provider");
    std::unique_ptr<void, AlgorithmCloser> alg(alg_raw);
    BCRYPT_HASH_HANDLE hash_raw = nullptr;
    if (!ok(BCryptCreateHash(alg_raw, &hash_raw, nullptr, 0, nullptr, 0, 0)))
        throw DigestError("cannot start an MD5");
    // Declared after alg and so destroyed before it: the hash goes before its provider.
    std::unique_ptr<void, HashCloser> hash(hash_raw);
    // BCryptHashData takes at most 4 GB at a time.
    std::string_view rest = data;
    // Empty data skips the loop and still yields the MD5 of no input.
    while (!rest.empty()) {
        const ULONG chunk = static_cast<ULONG>(std::min<size_t>(rest.size(), 1u << 30));
        if (!ok(BCryptHashData(hash_raw, reinterpret_cast<PUCHAR>(const_cast<char*>(rest.data())), chunk, 0)))
            throw DigestError("cannot compute an MD5");
        rest.remove_prefix(chunk);
    }
    unsigned char md[16];
    if (!ok(BCryptFinishHash(hash_raw, md, sizeof md, 0))) throw DigestError("cannot compute an MD5");

    // The first call only asks for the size, NUL included: 25 for 16 bytes. The second writes the
    // text and sets chars to 24. Without NOCRLF a line break would follow.
    DWORD chars = 0;
    const DWORD flags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
    if (!CryptBinaryToStringA(md, sizeof md, flags, nullptr, &chars)) throw DigestError("cannot encode an MD5");
    std::string out(chars, '\0');
    if (!CryptBinaryToStringA(md, sizeof md, flags, out.data(), &chars)) throw DigestError("cannot encode an MD5");
    out.resize(chars);  // without the terminating NUL
    return out;
}

}  // namespace digest
