// A resource held in memory and served like a static file: one body built
// once (and its gzip coding), an ETag, and conditional requests.
#pragma once

#include "http/StaticFiles.h"

#include <ctime>
#include <memory>
#include <string>

namespace Wt::http {

class MemoryFile {
public:
  // modified is what Last-Modified reports, e.g. the time the content was read.
  MemoryFile(std::string contentType, std::string content, std::time_t modified);

  // NotModified or Content; the body is shared, never copied.
  FileAnswer answer(const FileQuery& query) const;

private:
  std::string contentType_;
  std::string etag_;  // without the closing quote: the gzip coding adds "-gz"
  std::string lastModified_;
  std::time_t modified_;
  std::shared_ptr<const std::string> identity_;
  std::shared_ptr<const std::string> gzipped_;  // null when it would not be smaller
};

} // namespace Wt::http
