/*
 * Wraps OpenSSL's EVP digest, EVP_MAC and base64 BIO interfaces behind functions that take and
 * return std::string. Both digest_lines and hmac_lines stream their input through feed_lines, so
 * each single-string variant simply passes a one-element vector. Every OpenSSL failure is reported
 * as an empty string, or a non-positive count for decoding, rather than an exception. The deleter
 * structs let unique_ptr free each context on every early return.
 */
#include "base/compat/hash_encode.h"

#include <openssl/bio.h>
#include <openssl/buffer.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <cctype>
#include <memory>

namespace talvoren::compat {

namespace {

// BIO_free_all frees the whole chain below this BIO. The memory BIO attached with BIO_push is
// therefore freed together with the base64 filter.
struct BioFree {
    void operator()(BIO* b) const { BIO_free_all(b); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct MacFree {
    void operator()(EVP_MAC* m) const { EVP_MAC_free(m); }
};
struct MacCtxFree {
    void operator()(EVP_MAC_CTX* c) const { EVP_MAC_CTX_free(c); }
};

// Streams `lines` joined with "\n" into `update`.
template <class Update>
bool feed_lines(const std::vector<std::string>& lines, Update update) {
    // The separator is fed before every line except the first. For example, {"a","b"} feeds "a",
    // "\n", "b", with nothing after the last line. An empty vector feeds nothing, and the first
    // failing update stops the loop.
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i > 0 && !update("\n", 1)) return false;
        if (!update(lines[i].data(), lines[i].size())) return false;
    }
    return true;
}

// A successful SHA-256 result is 32 bytes, so the empty string returned on any failure cannot be
// confused with a digest.
std::string digest_lines(const std::vector<std::string>& lines) {
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return {};
    bool ok = feed_lines(lines, [&](const void* p, size_t n) {
        return EVP_DigestUpdate(ctx.get(), p, n) == 1;
    });
    if (!ok || EVP_DigestFinal_ex(ctx.get(), md, &len) != 1) return {};
    return std::string(reinterpret_cast<char*>(md), len);
}

std::string hmac_lines(const std::string& key, const std::vector<std::string>& lines) {
    // A null library context and null properties fetch HMAC through OpenSSL's default provider
    // lookup.
    std::unique_ptr<EVP_MAC, MacFree> mac(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
    if (!mac) return {};
    std::unique_ptr<EVP_MAC_CTX, MacCtxFree> ctx(EVP_MAC_CTX_new(mac.get()));
    if (!ctx) return {};
    // The digest name is a writable array because OSSL_PARAM_construct_utf8_string takes a char
    // pointer. The size 0 tells OpenSSL to take the string's length itself.
    char digest[] = "SHA256";
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                           OSSL_PARAM_construct_end()};
    // A non-null key pointer even for the empty key: null would mean "keep the old key".
    static const unsigned char empty = 0;
    const unsigned char* k = key.empty() ? &empty : reinterpret_cast<const unsigned char*>(key.data());
    if (EVP_MAC_init(ctx.get(), k, key.size(), params) != 1) return {};
    bool ok = feed_lines(lines, [&](const void* p, size_t n) {
        return EVP_MAC_update(ctx.get(), static_cast<const unsigned char*>(p), n) == 1;
    });
    unsigned char out[EVP_MAX_MD_SIZE];
    size_t len = 0;
    // Passing sizeof out bounds what EVP_MAC_final may write. len receives the actual MAC size.
    if (!ok || EVP_MAC_final(ctx.get(), out, &len, sizeof out) != 1) return {};
    return std::string(reinterpret_cast<char*>(out), len);
}

}  // namespace

std::string sha256(const std::string& data) { return digest_lines({data}); }

std::string sha256_lines(const std::vector<std::string>& lines) { return digest_lines(lines); }

std::string hmac_sha256(const std::string& key, const std::string& data) { return hmac_lines(key, {data}); }

std::string hmac_sha256_lines(const std::string& key, const std::vector<std::string>& lines) {
    return hmac_lines(key, lines);
}

// Worked example: the byte 0xA5 gives digits[10] = 'a' and then digits[5] = '5'.
std::string to_hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// The cast to unsigned char keeps bytes above 127 from reaching tolower as negative values. The
// result follows the C library's current locale.
std::string to_lower(const std::string& s) {
    std::string out(s);
    for (char& c : out) c = char(tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string to_upper(const std::string& s) {
    std::string out(s);
    for (char& c : out) c = char(toupper(static_cast<unsigned char>(c)));
    return out;
}

// Worked example: "  ab \t" gives "ab". A string of only blanks and tabs gives "".
std::string trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

// The size test comes first, so s.size() - suffix.size() is never computed when the suffix is
// longer.
bool ends_with(const std::string& s, const std::string& suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string base64_encode_bio(const void* data, uint32_t length, bool no_newline) {
    // Writes into the base64 filter come out encoded into the memory BIO below it. Until BIO_push
    // links the two, mem has no owner, so it is freed by hand if either allocation failed.
    std::unique_ptr<BIO, BioFree> chain(BIO_new(BIO_f_base64()));
    BIO* mem = BIO_new(BIO_s_mem());
    if (!chain || !mem) {
        BIO_free(mem);
        return {};
    }
    if (no_newline) BIO_set_flags(chain.get(), BIO_FLAGS_BASE64_NO_NL);
    BIO_push(chain.get(), mem);
    // BIO_write takes an int: feed larger inputs in pieces.
    const char* p = static_cast<const char*>(data);
    for (uint32_t left = length; left > 0;) {
        // Pieces are at most 1 << 30 bytes, which fits in an int. The largest uint32_t length
        // therefore needs four writes.
        int n = int(left < (1u << 30) ? left : (1u << 30));
        if (BIO_write(chain.get(), p, n) != n) return {};
        p += n;
        left -= uint32_t(n);
    }
    // The flush encodes the last partial group of three bytes with its "=" padding. Without it
    // that tail would stay inside the filter.
    if (BIO_flush(chain.get()) != 1) return {};
    BUF_MEM* buf = nullptr;
    BIO_get_mem_ptr(mem, &buf);
    // The text is copied out of the memory BIO's buffer before `chain` goes out of scope and frees
    // that buffer.
    return buf ? std::string(buf->data, buf->length) : std::string();
}

int base64_decode_bio(const std::string& text, std::vector<unsigned char>& out, bool no_newline) {
    // The text's length is an upper bound on the output, since every four base64 characters decode
    // to at most three bytes. For empty text, out becomes empty and the result is 0.
    out.resize(text.size());
    if (text.empty()) return 0;
    std::unique_ptr<BIO, BioFree> chain(BIO_new(BIO_f_base64()));
    // The memory BIO reads straight from text's bytes, so text must stay alive while the chain is
    // read.
    BIO* mem = BIO_new_mem_buf(text.data(), int(text.size()));
    if (!chain || !mem) {
        BIO_free(mem);
        return -1;
    }
    if (no_newline) BIO_set_flags(chain.get(), BIO_FLAGS_BASE64_NO_NL);
    BIO_push(chain.get(), mem);
    int total = 0;
    for (;;) {
        int n = BIO_read(chain.get(), out.data() + total, int(text.size()) - total);
        // Reads repeat until the filter reports no more data or the buffer is full. Bytes already
        // decoded are returned even if a later read fails.
        if (n <= 0) return total > 0 ? total : n;
        total += n;
        if (total >= int(text.size())) return total;
    }
}

std::string base64_encode_line(const void* data, unsigned int length) {
    return base64_encode_bio(data, length, true);
}

int base64_decode_line(const std::string& text, std::vector<unsigned char>& out) {
    return base64_decode_bio(text, out, true);
}

}  // namespace talvoren::compat
