/*
 * Wraps libsodium and OpenSSL for random tokens, base64, digests and password hashing. The
 * encoders and digests are stateless and return raw bytes or text in a std::string. Password work
 * is different: each hash or check first takes a HashSlot from one process-wide gate and gives it
 * back by scope, exceptions included. Checks made with a HashTurn can be turned away, which
 * callers must tell apart from a wrong password.
 */
#include "crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>
#include <sodium.h>
#include <sched.h>

#include <chrono>
#include <stdexcept>

namespace vesk::backend::crypto {

void initialize() {
    // sodium_init() gives 0 the first time and 1 when it has already run, so only a negative
    // result is a failure and a repeated call does no harm.
    if (sodium_init() < 0) throw std::runtime_error("libsodium could not be initialised");
}

std::string randomBytes(std::size_t n) {
    std::string out(n, '\0');
    randombytes_buf(out.data(), n);
    return out;
}

// The default 32 bytes come out as 43 characters, without padding.
std::string randomToken(std::size_t n) { return base64UrlEncode(randomBytes(n)); }

namespace {

std::string encode(std::string_view bytes, int variant) {
    // The length libsodium reports includes the terminating NUL: 3 bytes need 4 characters and so
    // a buffer of 5.
    std::string out(sodium_base64_encoded_len(bytes.size(), variant), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      variant);
    out.pop_back(); // the terminating NUL
    return out;
}

std::optional<std::string> decode(std::string_view text, int variant) {
    // An upper bound for padded and unpadded text alike: 43 characters give 10 * 3 + 3 = 33 bytes
    // of room for the 32 they decode to. The buffer is cut to the real length afterwards.
    std::string out(text.size() / 4 * 3 + 3, '\0');
    std::size_t length = 0;
    // No characters to ignore and no end pointer: anything but the one canonical spelling fails.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                          &length, nullptr, variant)
        != 0) {
        return std::nullopt;
    }
    out.resize(length);
    return out;
}

} // namespace

std::string base64Encode(std::string_view bytes) { return encode(bytes, sodium_base64_VARIANT_ORIGINAL); }

std::optional<std::string> base64Decode(std::string_view text) {
    return decode(text, sodium_base64_VARIANT_ORIGINAL);
}

std::string base64UrlEncode(std::string_view bytes) {
    return encode(bytes, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
}

std::optional<std::string> base64UrlDecode(std::string_view text) {
    return decode(text, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
}

std::string sha256(std::string_view bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    return std::string(reinterpret_cast<char*>(digest), sizeof digest);
}

std::string sha256Hex(std::string_view bytes) {
    static const char* hex = "0123456789abcdef";
    const std::string digest = sha256(bytes);
    std::string out;
    out.reserve(64);
    // The unsigned type matters: a negative char would index outside the digits. The high half
    // goes first, so 0xaf becomes "af", and 32 bytes become 64 characters.
    for (unsigned char c : digest) {
        out += hex[c >> 4];
        out += hex[c & 15];
    }
    return out;
}

std::string hmacSha256(std::string_view key, std::string_view data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
         data.size(), out, &len);
    return std::string(reinterpret_cast<char*>(out), len);
}

bool constantTimeEqual(std::string_view a, std::string_view b) {
    // The sizes are compared first because CRYPTO_memcmp reads the same number of bytes from both.
    // The time it takes does not depend on where the contents differ.
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string pkceChallenge(std::string_view verifier) { return base64UrlEncode(sha256(verifier)); }

namespace {

// Each hash takes 64 MiB while it runs: a few at a time keep the service's memory bounded however
// many sign-ins arrive together, and no more than the cores the service runs on, as more at once
// would not finish sooner: each would take longer, the one a person waits for too. The cores are
// read as each check starts, since the service may be moved. Each waiting check holds a worker,
// so the queues stay well short of the pool.
HashGate& gate() {
    // Built on first use and shared by the whole process. The callback counts the cores the
    // calling thread may run on, and answers 3 if the system does not say.
    static HashGate g(3, 16, 3, [] {
        cpu_set_t cores;
        CPU_ZERO(&cores);
        return ::sched_getaffinity(0, sizeof cores, &cores) == 0 ? static_cast<std::size_t>(CPU_COUNT(&cores))
                                                                 : std::size_t{3};
    });
    return g;
}

// Holds one place at the gate for as long as it is in scope. A slot that was turned away has
// nothing to release, and the others report how long they ran, in microseconds, when they give the
// place back.
class HashSlot {
public:
    HashSlot() : _lane(HashLane::Clear), _held(gate().acquire(HashLane::Clear, false)) {}
    explicit HashSlot(HashTurn& turn)
        : _lane(turn.lane), _held(gate().acquire(turn.lane, true, turn.who, &turn.retryAfter)) {}
    ~HashSlot() {
        if (!_held) return;
        const auto held = std::chrono::steady_clock::now() - _since;
        gate().release(_lane, std::chrono::duration_cast<std::chrono::microseconds>(held).count());
    }
    HashSlot(const HashSlot&) = delete;
    HashSlot& operator=(const HashSlot&) = delete;
    [[nodiscard]] bool held() const { return _held; }

private:
    // The order of these members matters: _lane is set before _held waits at the gate, and _since
    // is read only after that wait, so the reported time covers the hash and not the queue.
    HashLane _lane;
    bool _held;
    std::chrono::steady_clock::time_point _since = std::chrono::steady_clock::now();
};

const std::string& dummyHash() {
    // Made once by hashPassword() itself, so a check against it runs with the same cost settings
    // as one against a newly stored hash. That first call takes and frees its own slot before the
    // caller's check asks for one.
    static const std::string dummy = hashPassword("not-a-real-password");
    return dummy;
}

} // namespace

std::string hashPassword(std::string_view password) {
    const HashSlot slot;
    // libsodium fills this with a NUL-terminated string, so the returned text ends at the NUL and
    // not at the buffer's size.
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str_alg(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                              crypto_pwhash_MEMLIMIT_INTERACTIVE, crypto_pwhash_ALG_ARGON2ID13)
        != 0) {
        throw std::runtime_error("password hashing ran out of memory");
    }
    return out;
}

bool verifyPassword(std::string_view hash, std::string_view password) {
    // libsodium wants a NUL-terminated string, which a string_view does not promise. A hash it
    // cannot parse fails the check just as a wrong password does.
    const std::string h(hash);
    const HashSlot slot;
    return crypto_pwhash_str_verify(h.c_str(), password.data(), password.size()) == 0;
}

std::optional<bool> verifyPassword(std::string_view hash, std::string_view password, HashTurn& turn) {
    const std::string h(hash);
    const HashSlot slot(turn);
    // Nothing was compared here, so the answer is neither true nor false; acquire() was handed
    // turn.retryAfter to fill in.
    if (!slot.held()) return std::nullopt;
    return crypto_pwhash_str_verify(h.c_str(), password.data(), password.size()) == 0;
}

bool burnPasswordCheck(std::string_view password, HashTurn& turn) {
    // The result of the comparison is dropped: true means only that the check ran, not that the
    // password matched.
    return verifyPassword(dummyHash(), password, turn).has_value();
}

} // namespace vesk::backend::crypto
