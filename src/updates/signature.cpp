#include "signature.h"

#include "semver.h"

#include <sodium.h>

#include <array>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tavori {

namespace {

constexpr std::string_view kInvalidEncoding = "Invalid encoding in minisign data";
constexpr std::string_view kTrustedCommentPrefix = "trusted comment: ";

// Sizes of the minisign formats: algorithm (2 bytes), key id (8), then the Ed25519 key (32) or
// signature (64).
constexpr std::size_t kAlgorithmSize = 2;
constexpr std::size_t kKeyIdSize = 8;
constexpr std::size_t kPublicKeySize = kAlgorithmSize + kKeyIdSize + crypto_sign_PUBLICKEYBYTES;
constexpr std::size_t kSignatureSize = kAlgorithmSize + kKeyIdSize + crypto_sign_BYTES;

// Standard alphabet; -1 marks a byte outside it.
constexpr std::array<signed char, 256> base64_table() {
    std::array<signed char, 256> t{};
    for (auto& v : t) v = -1;
    constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < alphabet.size(); ++i)
        t[static_cast<unsigned char>(alphabet[i])] = static_cast<signed char>(i);
    return t;
}
constexpr auto kBase64 = base64_table();

// Standard Base64 with the "=" padding required, checked whole before anything is decoded, so that
// the error names the first thing wrong: a byte outside the alphabet (or a "=" with data after it),
// a length that no encoding has, wrong padding, or a last symbol with bits left over.
Result<std::string> base64_decode(std::string_view in) {
    std::size_t pad_start = std::string_view::npos;
    for (std::size_t i = 0; i < in.size(); ++i) {
        auto c = static_cast<unsigned char>(in[i]);
        if (c == '=') {
            if (pad_start == std::string_view::npos) pad_start = i;
            continue;
        }
        if (kBase64[c] < 0) return Error{"Invalid symbol " + std::to_string(c) + ", offset " + std::to_string(i) + "."};
        if (pad_start != std::string_view::npos)
            return Error{"Invalid symbol " + std::to_string(static_cast<int>('=')) + ", offset " +
                         std::to_string(pad_start) + "."};
    }
    std::size_t data = pad_start == std::string_view::npos ? in.size() : pad_start;
    std::size_t pads = in.size() - data;
    if (data % 4 == 1) return Error{"Invalid input length."};
    if (pads > 2 || (data + pads) % 4 != 0 || (pads > 0 && data % 4 == 0)) return Error{"Invalid padding"};
    if (data % 4 != 0) {
        auto last = static_cast<unsigned char>(in[data - 1]);
        int spare_bits_mask = data % 4 == 2 ? 0x0f : 0x03;
        if (kBase64[last] & spare_bits_mask)
            return Error{"Invalid last symbol " + std::to_string(last) + ", offset " + std::to_string(data - 1) + "."};
    }

    std::string out;
    out.reserve(data / 4 * 3 + 2);
    std::uint32_t acc = 0;
    int bits = 0;
    for (std::size_t i = 0; i < data; ++i) {
        acc = (acc << 6) | static_cast<std::uint32_t>(kBase64[static_cast<unsigned char>(in[i])]);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((acc >> bits) & 0xff));
        }
    }
    return out;
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        std::size_t len;
        std::uint32_t cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xc2 && c <= 0xdf) {
            len = 2;
            cp = c & 0x1f;
        } else if (c >= 0xe0 && c <= 0xef) {
            len = 3;
            cp = c & 0x0f;
        } else if (c >= 0xf0 && c <= 0xf4) {
            len = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (i + len > s.size()) return false;
        for (std::size_t k = 1; k < len; ++k) {
            auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xc0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3f);
        }
        if ((len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))
            return false;
        i += len;
    }
    return true;
}

// Lines as a text file has them: split at "\n", one "\r" before it dropped, no empty line after a
// final "\n".
std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
        std::string_view line = text.substr(start, (end == std::string_view::npos ? text.size() : end) - start);
        if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        out.push_back(line);
        start = next;
    }
    return out;
}

std::string_view trim_ascii(std::string_view s) {
    constexpr std::string_view space = " \t\r\n\v\f";
    auto b = s.find_first_not_of(space);
    if (b == std::string_view::npos) return {};
    return s.substr(b, s.find_last_not_of(space) - b + 1);
}

// A Base64 line inside a minisign file, of exactly `size` bytes; anything else is a malformed file.
std::optional<std::string> minisign_line(std::string_view line, std::size_t size) {
    auto bytes = base64_decode(trim_ascii(line));
    if (!bytes || bytes->size() != size) return std::nullopt;
    return std::move(*bytes);
}

struct PublicKey {
    std::string bin;  // "Ed", key id, Ed25519 key
};

struct Signature {
    std::string bin;              // algorithm, key id, Ed25519 signature
    std::string trusted_comment;  // without its "trusted comment: " prefix
    std::string global;           // Ed25519 signature of bin's signature part and the trusted comment
};

// The untrusted comment lines are not looked at: nothing vouches for them.
Result<PublicKey> parse_public_key(std::string_view text) {
    auto l = lines(text);
    if (l.size() < 2) return Error{std::string(kInvalidEncoding)};
    auto bin = minisign_line(l[1], kPublicKeySize);
    if (!bin || bin->compare(0, kAlgorithmSize, "Ed") != 0) return Error{std::string(kInvalidEncoding)};
    return PublicKey{std::move(*bin)};
}

Result<Signature> parse_signature(std::string_view text) {
    auto l = lines(text);
    if (l.size() < 4) return Error{std::string(kInvalidEncoding)};
    auto bin = minisign_line(l[1], kSignatureSize);
    if (!bin || l[2].substr(0, kTrustedCommentPrefix.size()) != kTrustedCommentPrefix)
        return Error{std::string(kInvalidEncoding)};
    auto global = minisign_line(l[3], crypto_sign_BYTES);
    if (!global) return Error{std::string(kInvalidEncoding)};
    return Signature{std::move(*bin), std::string(l[2].substr(kTrustedCommentPrefix.size())), std::move(*global)};
}

const unsigned char* bytes_of(const std::string& s, std::size_t offset = 0) {
    return reinterpret_cast<const unsigned char*>(s.data()) + offset;
}

Status sodium_ready() {
    // sodium_init picks the fastest BLAKE2b and Ed25519 code for this processor; without it the
    // portable reference code runs.
    static std::once_flag once;
    static int result = -1;
    std::call_once(once, [] { result = sodium_init(); });
    if (result < 0) return Error{"The cryptography library could not be initialised"};
    return {};
}

Status check_minisign(const PublicKey& key, const Signature& sig, const std::uint8_t* bytes, std::size_t size) {
    bool prehashed;
    if (sig.bin.compare(0, kAlgorithmSize, "ED") == 0)
        prehashed = true;
    else if (sig.bin.compare(0, kAlgorithmSize, "Ed") == 0)
        prehashed = false;
    else
        return Error{"Unexpected signature algorithm"};
    if (std::memcmp(key.bin.data() + kAlgorithmSize, sig.bin.data() + kAlgorithmSize, kKeyIdSize) != 0)
        return Error{"The signature was created with a different key than the one provided"};

    const unsigned char* public_key = bytes_of(key.bin, kAlgorithmSize + kKeyIdSize);
    const unsigned char* signature = bytes_of(sig.bin, kAlgorithmSize + kKeyIdSize);
    int verified;
    if (prehashed) {
        // One pass over the buffer as it lies in memory: no copy, whatever its size.
        std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
        crypto_generichash_state state;
        crypto_generichash_init(&state, nullptr, 0, hash.size());
        crypto_generichash_update(&state, bytes, size);
        crypto_generichash_final(&state, hash.data(), hash.size());
        verified = crypto_sign_verify_detached(signature, hash.data(), hash.size(), public_key);
    } else {
        verified = crypto_sign_verify_detached(signature, bytes, size, public_key);
    }
    if (verified != 0) return Error{"The signature verification failed"};

    std::string global_message(reinterpret_cast<const char*>(signature), crypto_sign_BYTES);
    global_message += sig.trusted_comment;
    if (crypto_sign_verify_detached(bytes_of(sig.global), bytes_of(global_message), global_message.size(),
                                    public_key) != 0)
        return Error{"The signature verification failed"};
    return {};
}

// The first TAB-separated field of the trusted comment that starts with "version:", without it.
std::optional<std::string_view> signed_version(std::string_view trusted_comment) {
    constexpr std::string_view prefix = "version:";
    std::size_t start = 0;
    while (true) {
        std::size_t tab = trusted_comment.find('\t', start);
        std::string_view field =
            trusted_comment.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start);
        if (field.substr(0, prefix.size()) == prefix) return field.substr(prefix.size());
        if (tab == std::string_view::npos) return std::nullopt;
        start = tab + 1;
    }
}

bool same_version(std::string_view signed_text, std::string_view announced_text) {
    std::string_view a = without_leading_v(signed_text), b = without_leading_v(announced_text);
    auto x = parse_semver(a), y = parse_semver(b);
    if (x && y) return same_semver(*x, *y);
    return a == b;
}

// A minisign file as the manifest or the build carries it: Base64 of UTF-8 text.
Result<std::string> decode_text(std::string_view base64, const char* not_text) {
    auto text = base64_decode(base64);
    if (!text) return text.error();
    if (!valid_utf8(*text)) return Error{not_text};
    return text;
}

}  // namespace

Status verify(const AvailableUpdate& update, const std::uint8_t* bytes, std::size_t size) {
    if (auto ok = sodium_ready(); !ok) return ok;

    auto key_text = decode_text(update.settings.pubkey,
                                "The public key could not be decoded. It must be a valid Base64 string of the "
                                "contents of a minisign public-key file.");
    if (!key_text) return key_text.error();
    auto key = parse_public_key(*key_text);
    if (!key) return key.error();

    auto sig_text = decode_text(update.signature,
                                "The update signature could not be decoded. It must be a valid Base64 string, and "
                                "it must be the contents of the .sig file made at packaging time, as a string.");
    if (!sig_text) return sig_text.error();
    auto sig = parse_signature(*sig_text);
    if (!sig) return sig.error();

    if (auto ok = check_minisign(*key, *sig, bytes, size); !ok) return ok;

    auto found = signed_version(sig->trusted_comment);
    if (!found) {
        if (update.settings.require_signed_version)
            return Error{"The update signature does not specify the version it was signed for, which "
                         "`requireSignedVersion` requires. Re-sign and re-publish this release, or disable "
                         "`requireSignedVersion`."};
        return {};
    }
    if (!same_version(*found, update.version))
        return Error{"The update was signed for version " + std::string(*found) +
                     " but the update endpoint announced version " + update.version +
                     ". The endpoint response may have been tampered with to force installing a different release."};
    return {};
}

}  // namespace tavori
