// gzip content coding (zlib) and the Accept-Encoding negotiation for it.
#pragma once

#include <string>
#include <string_view>

namespace Wt::http {

// The gzip member holding data. Throws std::runtime_error if zlib fails.
std::string gzipCompress(std::string_view data);

// Whether an Accept-Encoding value admits gzip: "gzip" (or "x-gzip") listed
// with a non-zero q, or failing that a "*" with a non-zero q.
bool acceptsGzip(std::string_view acceptEncoding);

} // namespace Wt::http
