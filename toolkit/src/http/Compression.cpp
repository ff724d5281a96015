#include "http/Compression.h"

#include "http/Text.h"

#include <zlib.h>

#include <limits>
#include <optional>
#include <stdexcept>

namespace Wt::http {

namespace {

// A q-value is "0" or "1" with up to three decimals; only zero matters here,
// and anything unreadable counts as acceptable, as a lenient reading.
bool isZeroQuality(std::string_view parameters) {
  while (!parameters.empty()) {
    std::size_t semicolon = parameters.find(';');
    std::string_view parameter = trimWhitespace(parameters.substr(0, semicolon));
    parameters = semicolon == std::string_view::npos ? std::string_view{}
                                                     : parameters.substr(semicolon + 1);
    if (parameter.size() < 2 || (parameter[0] != 'q' && parameter[0] != 'Q') ||
        parameter[1] != '=')
      continue;
    std::string_view value = trimWhitespace(parameter.substr(2));
    if (value.empty() || value[0] != '0') return false;
    for (char c : value.substr(1)) {
      if (c != '.' && c != '0') return false;
    }
    return true;
  }
  return false;
}

} // namespace

std::string gzipCompress(std::string_view data) {
  if (data.size() > std::numeric_limits<uInt>::max())
    throw std::runtime_error("gzip: input too large");

  z_stream stream{};
  constexpr int kGzipWindowBits = 15 + 16;  // +16 asks zlib for a gzip wrapper
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, kGzipWindowBits, 8,
                   Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("gzip: deflateInit2 failed");

  std::string out(deflateBound(&stream, static_cast<uLong>(data.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  int result = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  if (result != Z_STREAM_END) throw std::runtime_error("gzip: deflate did not finish");
  return out;
}

bool acceptsGzip(std::string_view acceptEncoding) {
  std::optional<bool> gzip;
  std::optional<bool> any;
  while (!acceptEncoding.empty()) {
    std::size_t comma = acceptEncoding.find(',');
    std::string_view item = acceptEncoding.substr(0, comma);
    acceptEncoding = comma == std::string_view::npos ? std::string_view{}
                                                     : acceptEncoding.substr(comma + 1);
    std::size_t semicolon = item.find(';');
    std::string_view coding = trimWhitespace(item.substr(0, semicolon));
    bool acceptable = semicolon == std::string_view::npos ||
                      !isZeroQuality(item.substr(semicolon + 1));
    if (equalsIgnoringCase(coding, "gzip") || equalsIgnoringCase(coding, "x-gzip"))
      gzip = acceptable;
    else if (coding == "*")
      any = acceptable;
  }
  if (gzip) return *gzip;
  return any.value_or(false);
}

} // namespace Wt::http
