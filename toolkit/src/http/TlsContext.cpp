#include "http/TlsContext.h"

#include <openssl/ssl.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace Wt::http {

namespace ssl = boost::asio::ssl;

namespace {

[[noreturn]] void fail(const std::string& what, const std::string& path, const std::string& reason) {
  throw std::runtime_error("wthttp: cannot load the " + what + " " + path + ": " + reason);
}

// OpenSSL reports a missing file only as a generic error: check first, so
// that the message says what the system says.
void requireReadable(const std::string& what, const std::string& path) {
  std::ifstream file(path);
  if (!file) fail(what, path, std::strerror(errno));
}

// Loads one file into the context; the error code carries OpenSSL's reason.
template <class Load>
void load(const std::string& what, const std::string& path, Load loadInto) {
  requireReadable(what, path);
  boost::system::error_code ec;
  loadInto(ec);
  if (ec) fail(what, path, ec.message());
}

// TLS 1.2 with forward secrecy and authenticated encryption only: no RSA key
// exchange, no CBC. TLS 1.3 keeps OpenSSL's own suites.
constexpr const char* kTls12Ciphers =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";

} // namespace

std::unique_ptr<ssl::context> makeTlsContext(const ServerConfig& config) {
  if (config.sslCertificate.empty() || config.sslPrivateKey.empty())
    throw std::runtime_error(
        "wthttp: HTTPS needs both an SSL certificate and an SSL private key");

  auto context = std::make_unique<ssl::context>(ssl::context::tls_server);
  context->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                       ssl::context::no_sslv3 | ssl::context::no_tlsv1 |
                       ssl::context::no_tlsv1_1 | ssl::context::single_dh_use |
                       ssl::context::no_compression);

  if (SSL_CTX_set_cipher_list(context->native_handle(), kTls12Ciphers) != 1)
    throw std::runtime_error("wthttp: OpenSSL offers none of the TLS 1.2 ciphers we accept");
  // OpenSSL would prompt on the terminal for the pass-phrase of an encrypted
  // key; a server has nobody to ask. No pass-phrase makes the load fail.
  auto passphraseAsked = std::make_shared<bool>(false);
  context->set_password_callback(
      [passphraseAsked](std::size_t, ssl::context::password_purpose) {
        *passphraseAsked = true;
        return std::string();
      });

  load("SSL certificate chain", config.sslCertificate, [&](auto& ec) {
    context->use_certificate_chain_file(config.sslCertificate, ec);
  });
  load("SSL private key", config.sslPrivateKey, [&](auto& ec) {
    context->use_private_key_file(config.sslPrivateKey, ssl::context::pem, ec);
    if (ec && *passphraseAsked)
      fail("SSL private key", config.sslPrivateKey,
           "it is encrypted, and the server asks for no pass-phrase; give it a key without one");
  });
  if (SSL_CTX_check_private_key(context->native_handle()) != 1)
    throw std::runtime_error("wthttp: the SSL private key " + config.sslPrivateKey +
                             " does not match the certificate " + config.sslCertificate);
  if (!config.sslTmpDh.empty()) {
    load("DH parameters", config.sslTmpDh,
         [&](auto& ec) { context->use_tmp_dh_file(config.sslTmpDh, ec); });
  }
  return context;
}

} // namespace Wt::http
