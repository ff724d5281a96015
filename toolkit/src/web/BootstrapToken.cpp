/*
 * Makes and checks stateless bootstrap tokens: 80 lowercase hex digits made of a 32-digit session
 * id, a 16-digit issue time in seconds and a 32-digit HMAC-SHA-256 signature cut to 16 bytes. The
 * constructor draws the key once. issue() builds the signed part and appends sign() of it. check()
 * gives the id back only when the length, digits, signature and age all pass.
 */
#include "web/BootstrapToken.h"

#include "core/Hex.h"
#include "web/Session.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <stdexcept>

namespace Wt::web {

namespace {

// In hex digits: a session id, the issue time (seconds), the signature.
constexpr std::size_t kIdDigits = 32;
constexpr std::size_t kTimeDigits = 16;
constexpr std::size_t kSignatureBytes = 16;  // a truncated HMAC-SHA-256
constexpr std::size_t kSignedDigits = kIdDigits + kTimeDigits;
constexpr std::size_t kTokenDigits = kSignedDigits + 2 * kSignatureBytes;

// Upper-case digits are refused as well, so each token has exactly one accepted spelling.
bool allHex(std::string_view text) {
  for (char c : text)
    if (hexDigitValue(c) < 0 || (c >= 'A' && c <= 'F')) return false;
  return true;
}

// Left-pads to kTimeDigits, so the time field always sits at digits 32 to 47 (255, two digits,
// gets 14 zeros).
std::string fixedHex(std::uint64_t value) {
  std::string digits = toHex(value);
  return std::string(kTimeDigits - digits.size(), '0') + digits;
}

} // namespace

BootstrapTokens::BootstrapTokens(std::chrono::seconds lifetime) : lifetime_(lifetime) {
  if (RAND_bytes(key_, sizeof key_) != 1)
    throw std::runtime_error("no random bytes for the bootstrap key");
}

std::string BootstrapTokens::sign(std::string_view signedPart) const {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha256(), key_, sizeof key_, reinterpret_cast<const unsigned char*>(signedPart.data()),
       signedPart.size(), mac, &length);
  return toHex(mac, kSignatureBytes);
}

std::string BootstrapTokens::issue(const std::string& sessionId,
                                   SystemClock::time_point now) const {
  std::string id = sessionId.empty() ? newSessionId() : sessionId;
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  std::string token = id + fixedHex(static_cast<std::uint64_t>(seconds));
  return token + sign(token);
}

std::optional<std::string> BootstrapTokens::check(std::string_view token,
                                                  SystemClock::time_point now) const {
  // The length is checked first, so every substr below stays in range.
  if (token.size() != kTokenDigits || !allHex(token)) return std::nullopt;
  std::string_view signedPart = token.substr(0, kSignedDigits);
  std::string expected = sign(signedPart);
  // Compared in constant time over all 32 digits, not stopping at the first difference.
  if (CRYPTO_memcmp(expected.data(), token.data() + kSignedDigits, expected.size()) != 0)
    return std::nullopt;
  std::uint64_t issued = 0;
  // allHex already passed, so hexDigitValue never returns a negative here.
  for (char c : token.substr(kIdDigits, kTimeDigits))
    issued = issued * 16 + static_cast<std::uint64_t>(hexDigitValue(c));
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  // A clock before the epoch would wrap round in the unsigned cast.
  if (seconds < 0) return std::nullopt;
  std::uint64_t current = static_cast<std::uint64_t>(seconds);
  // A token from the future is no better than a forged one.
  if (issued > current || current - issued > static_cast<std::uint64_t>(lifetime_.count()))
    return std::nullopt;
  return std::string(token.substr(0, kIdDigits));
}

} // namespace Wt::web
