// Files under the document root: resolution that never leaves the root,
// validators (ETag, Last-Modified) and conditional requests, gzip, and an
// in-memory cache of file bodies keyed by path, size and modification time.
#pragma once

#include <boost/beast/http/file_body.hpp>

#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace Wt::http {

struct FileQuery {
  std::string_view path;  // percent-decoded and checked by parseRequestTarget
  std::string_view ifNoneMatch;
  std::string_view ifModifiedSince;
  std::string_view acceptEncoding;
};

struct FileAnswer {
  enum class Kind {
    NotAFile,     // no regular file there: the request is the handler's
    OutsideRoot,  // resolves out of the document root (through a symlink)
    Unreadable,   // a file we are not allowed to read
    NotModified,  // the client's copy is current
    Content,
  };
  Kind kind = Kind::NotAFile;
  std::string contentType;
  std::string etag;
  std::string lastModified;
  bool gzip = false;            // body is the gzip coding of the file
  bool varyOnEncoding = false;  // the answer depends on Accept-Encoding
  std::uint64_t size = 0;       // bytes of the representation
  // The body comes from the cache, or, for a file too large to cache, is
  // streamed from disk.
  std::shared_ptr<const std::string> body;
  boost::beast::http::file_body::value_type file;
};

// If-None-Match uses the weak comparison: "W/" prefixes are ignored.
bool etagListMatches(std::string_view list, std::string_view etag);

class StaticFiles {
public:
  // Throws std::runtime_error when the document root is not a directory.
  explicit StaticFiles(const std::string& docroot);
  ~StaticFiles();
  StaticFiles(const StaticFiles&) = delete;
  StaticFiles& operator=(const StaticFiles&) = delete;

  FileAnswer lookup(const FileQuery& query);

private:
  struct CachedFile;
  struct FoundFile {
    std::string path;  // canonical
    std::uint64_t size = 0;
    std::int64_t mtimeNs = 0;
    std::time_t mtime = 0;
  };

  // The regular file path names under the root; nullopt when there is none
  // (kind says OutsideRoot when the path leads out of the root).
  std::optional<FoundFile> resolve(std::string_view path, FileAnswer::Kind& kind) const;
  // Fills in type, validators and coding, and the body of a file small
  // enough to cache (then also cached). False, with answer.kind set, when
  // the file cannot be read.
  bool describe(const FoundFile& found, std::string_view acceptEncoding, FileAnswer& answer,
                std::shared_ptr<CachedFile>& cached);
  std::shared_ptr<CachedFile> cachedFile(const std::string& path, std::uint64_t size,
                                         std::int64_t mtimeNs, FileAnswer::Kind& failure);
  std::shared_ptr<const std::string> gzipBody(CachedFile& file);
  void account(std::size_t bytes, const std::string& keep);

  std::string root_;
  std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<CachedFile>> cache_;
  std::size_t cachedBytes_ = 0;
};

} // namespace Wt::http
