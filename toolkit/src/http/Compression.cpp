/*
 * Compresses a whole body into one gzip member with a single zlib call. Separately, reads an
 * Accept-Encoding list to decide whether gzip may be used.
 */
#include "http/Compression.h"

#include "core/QualityList.h"
#include "core/Text.h"

#include <zlib.h>

#include <limits>
#include <optional>
#include <stdexcept>

namespace Wt::http {

std::string gzipCompress(std::string_view data) {
  // avail_in is a uInt, so the whole input must fit in one zlib call; larger input is refused with
  // an exception.
  if (data.size() > std::numeric_limits<uInt>::max())
    throw std::runtime_error("gzip: input too large");

  z_stream stream{};
  constexpr int kGzipWindowBits = 15 + 16;  // +16 asks zlib for a gzip wrapper
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, kGzipWindowBits, 8,
                   Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("gzip: deflateInit2 failed");

  // deflateBound is the most the compressed data can take, so one deflate call with Z_FINISH has
  // room to reach Z_STREAM_END; the string is then cut to total_out.
  std::string out(deflateBound(&stream, static_cast<uLong>(data.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  int result = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  // zlib's state is released before the result is checked, so the failure path does not keep it
  // allocated.
  deflateEnd(&stream);
  if (result != Z_STREAM_END) throw std::runtime_error("gzip: deflate did not finish");
  return out;
}

bool acceptsGzip(std::string_view acceptEncoding) {
  // A list we cannot read gets the identity coding, which is always acceptable.
  std::optional<std::vector<QualityItem>> items = parseQualityList(acceptEncoding);
  if (!items) return false;
  std::optional<bool> gzip;
  std::optional<bool> any;
  for (const QualityItem& item : *items) {
    // A later entry for the same coding overrides an earlier one, as does a later "*".
    if (equalsIgnoringCase(item.value, "gzip") || equalsIgnoringCase(item.value, "x-gzip"))
      gzip = item.quality > 0;
    else if (item.value == "*")
      any = item.quality > 0;
  }
  // An explicit gzip entry decides even against "*": "gzip;q=0, *" refuses gzip, "*;q=0.5" alone
  // admits it, and a list naming neither gives false.
  if (gzip) return *gzip;
  return any.value_or(false);
}

} // namespace Wt::http
