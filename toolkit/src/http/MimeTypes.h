// Content types of the files we serve, chosen by file name extension.
#pragma once

#include <string_view>

namespace Wt::http {

// The Content-Type for a file name; application/octet-stream when unknown.
std::string_view mimeTypeForPath(std::string_view path);

// Whether gzip is worth applying: text formats yes, already compressed
// images and fonts no.
bool isCompressible(std::string_view mimeType);

} // namespace Wt::http
