/*
 * Builds a resource's identity body, its optional gzip body and a content-derived ETag once, at
 * construction. answer then only picks a body and tag for each request and decides NotModified
 * from the conditional fields, sharing the bodies by pointer.
 */
#include "http/MemoryFile.h"

#include "http/Compression.h"
#include "http/HttpDate.h"
#include "http/MimeTypes.h"

#include <cstdio>
#include <functional>

namespace Wt::http {

MemoryFile::MemoryFile(std::string contentType, std::string content, std::time_t modified)
    : contentType_(std::move(contentType)), lastModified_(formatHttpDate(modified)),
      modified_(modified) {
  // The content decides the tag, so that a changed resource is never taken
  // for the copy a client holds.
  char tag[48];
  // The tag is the size and the std::hash value in hex, so a 300-byte body gives "12c- followed by
  // its hash.
  std::snprintf(tag, sizeof tag, "\"%zx-%zx", content.size(), std::hash<std::string>{}(content));
  etag_ = tag;
  if (isCompressible(contentType_) && !content.empty()) {
    auto compressed = std::make_shared<const std::string>(gzipCompress(content));
    if (compressed->size() < content.size()) gzipped_ = std::move(compressed);
  }
  identity_ = std::make_shared<const std::string>(std::move(content));
}

FileAnswer MemoryFile::answer(const FileQuery& query) const {
  FileAnswer answer;
  answer.contentType = contentType_;
  answer.lastModified = lastModified_;
  // Vary is sent whenever a gzip body exists, even to a client served the identity body, so that
  // caches keep the two codings apart.
  answer.varyOnEncoding = gzipped_ != nullptr;
  answer.body = identity_;
  answer.etag = etag_;
  if (gzipped_ && acceptsGzip(query.acceptEncoding)) {
    answer.body = gzipped_;
    answer.gzip = true;
    answer.etag += "-gz";
  }
  answer.etag += "\"";
  answer.size = answer.body->size();
  bool notModified = false;
  // When If-None-Match is present it decides alone and If-Modified-Since is ignored. A date that
  // cannot be parsed yields a full answer.
  if (!query.ifNoneMatch.empty()) {
    notModified = etagListMatches(query.ifNoneMatch, answer.etag);
  } else if (!query.ifModifiedSince.empty()) {
    auto since = parseHttpDate(query.ifModifiedSince);
    notModified = since && modified_ <= *since;
  }
  if (notModified) {
    answer.kind = FileAnswer::Kind::NotModified;
    answer.body.reset();
    return answer;
  }
  answer.kind = FileAnswer::Kind::Content;
  return answer;
}

} // namespace Wt::http
