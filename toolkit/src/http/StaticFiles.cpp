/*
 * Serves files under a canonical document root. lookup resolves the request path with realpath and
 * refuses anything that lands outside the root. describe then either fills validators for a file
 * over 8 MiB, which is later opened and streamed, or takes the bytes from an in-memory cache keyed
 * by canonical path and revalidated by size and nanosecond mtime. Conditional headers are checked
 * against the ETag of what would be sent, and a NotModified answer carries no body. A cached entry
 * may also hold a gzip coding made on first demand. The cache map, byte count and gzip state are
 * guarded by mutex_, while reading and compressing happen outside it, and entries other than the
 * newest are evicted once their total passes 64 MiB.
 */
#include "http/StaticFiles.h"

#include "core/Hex.h"
#include "http/Compression.h"
#include "http/HttpDate.h"
#include "http/MimeTypes.h"
#include "core/Text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <utility>

namespace Wt::http {

namespace {

// Files up to this size are held in memory; larger ones are streamed from
// disk on every request and never compressed.
constexpr std::uint64_t kMaxCachedFileSize = 8 * 1024 * 1024;
// Identity and gzip bytes together; account evicts once the total goes past this.
constexpr std::size_t kCacheBudget = 64 * 1024 * 1024;

// Closes the descriptor on destruction unless release has handed it on, so every early return
// closes it.
struct FileDescriptor {
  int fd = -1;
  explicit FileDescriptor(int descriptor) : fd(descriptor) {}
  ~FileDescriptor() {
    if (fd >= 0) ::close(fd);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int release() { return std::exchange(fd, -1); }
};

std::int64_t modificationNs(const struct stat& info) {
  // Seconds and nanoseconds together, so an edit within the same second still changes the ETag and
  // misses the cache.
  return static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
}

// An ETag without its closing quote, so that a coding can be appended.
std::string etagOf(std::uint64_t size, std::int64_t mtimeNs) {
  // Built from size and mtime only; describe closes it with '"', or with '-gz"' for the gzip
  // coding, so the two codings get different tags.
  return "\"" + toHex(size) + "-" + toHex(static_cast<std::uint64_t>(mtimeNs));
}

// If-None-Match wins over If-Modified-Since, as a client that sends both means.
bool isNotModified(const FileQuery& query, const std::string& etag, std::time_t mtime) {
  // Any If-None-Match decides alone. If-Modified-Since counts only without it, and a date that
  // does not parse means the file counts as modified. Whole seconds are compared, the precision of
  // HTTP dates.
  if (!query.ifNoneMatch.empty()) return etagListMatches(query.ifNoneMatch, etag);
  if (query.ifModifiedSince.empty()) return false;
  auto since = parseHttpDate(query.ifModifiedSince);
  return since && mtime <= *since;
}

// Opens a file too large to cache for streaming: Content, or the reason not.
FileAnswer::Kind openStream(const std::string& path, FileAnswer& answer) {
  // O_NOFOLLOW refuses a symlink as the last component. EACCES becomes Unreadable; any other
  // failure becomes NotAFile.
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (fd.fd < 0) return errno == EACCES ? FileAnswer::Kind::Unreadable : FileAnswer::Kind::NotAFile;
  boost::beast::file file;
  // The descriptor passes to the Beast file and then into answer.file, whose reset also yields the
  // size.
  file.native_handle(fd.release());
  boost::beast::error_code ec;
  answer.file.reset(std::move(file), ec);
  if (ec) return FileAnswer::Kind::NotAFile;
  answer.size = answer.file.size();
  return FileAnswer::Kind::Content;
}

// A '/' must follow the prefix, so "/srv/www2" is not inside "/srv/www", and the root itself is
// not inside; a root of "/" contains everything.
bool isInside(const std::string& path, const std::string& root) {
  if (root == "/") return true;
  return path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
         path[root.size()] == '/';
}

// realpath resolves symlinks, '.' and '..' and fails for a missing path, which the callers treat
// as no file.
std::optional<std::string> canonicalPath(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                       &std::free);
  if (!resolved) return std::nullopt;
  return std::string(resolved.get());
}

// Loops because read may return fewer bytes than asked; EINTR retries, while end of file or an
// error stops early. False when fewer than size bytes came, e.g. when the file shrank after fstat.
bool readAll(int fd, std::string& out, std::size_t size) {
  out.resize(size);
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::read(fd, out.data() + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  out.resize(done);
  return done == size;
}

} // namespace

// If-None-Match uses the weak comparison: "W/" prefixes are ignored.
bool etagListMatches(std::string_view list, std::string_view etag) {
  // A lone '*' matches any ETag. Otherwise each comma-separated, trimmed candidate with any
  // leading W/ removed is compared exactly; e.g. the list 'W/"a", "b"' matches the etag '"a"'.
  if (trim(list) == "*") return true;
  while (!list.empty()) {
    std::size_t comma = list.find(',');
    std::string_view candidate = trim(list.substr(0, comma));
    list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
    if (candidate.starts_with("W/")) candidate.remove_prefix(2);
    if (candidate == etag) return true;
  }
  return false;
}

struct StaticFiles::CachedFile {
  std::string path;  // canonical
  std::uint64_t size = 0;
  std::int64_t mtimeNs = 0;
  std::time_t mtime = 0;
  std::string contentType;
  std::string etag;
  std::string lastModified;
  bool compressible = false;
  // Shared with each answer that sends it, so evicting the entry does not free bytes still being
  // written.
  std::shared_ptr<const std::string> identity;
  // Filled on the first request that accepts gzip, under the cache's mutex;
  // null after that when compression would not make the file smaller.
  bool gzipDecided = false;
  std::shared_ptr<const std::string> gzipped;
};

StaticFiles::StaticFiles(const std::string& docroot) {
  auto canonical = canonicalPath(docroot);
  struct stat info{};
  if (!canonical || ::stat(canonical->c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
    throw std::runtime_error("wthttp: the document root " + docroot + " is not a directory");
  root_ = *canonical;
}

StaticFiles::~StaticFiles() = default;

FileAnswer StaticFiles::lookup(const FileQuery& query) {
  FileAnswer answer;
  // resolve sets answer.kind only for OutsideRoot; any other failure keeps the default NotAFile.
  std::optional<FoundFile> found = resolve(query.path, answer.kind);
  if (!found) return answer;
  std::shared_ptr<CachedFile> cached;
  if (!describe(*found, query.acceptEncoding, answer, cached)) return answer;
  // A cached entry's mtime is used when there is one, so the check matches the validators in the
  // answer.
  if (isNotModified(query, answer.etag, cached ? cached->mtime : found->mtime)) {
    answer.kind = FileAnswer::Kind::NotModified;
    answer.body.reset();
    return answer;
  }
  // A cached file's body is already in the answer; a larger one is streamed.
  answer.kind = cached ? FileAnswer::Kind::Content : openStream(found->path, answer);
  return answer;
}

std::optional<StaticFiles::FoundFile> StaticFiles::resolve(std::string_view path,
                                                           FileAnswer::Kind& kind) const {
  // An empty path or one ending in '/' names no file here.
  if (path.empty() || path.back() == '/') return std::nullopt;
  auto canonical = canonicalPath(root_ + std::string(path));
  if (!canonical) return std::nullopt;
  if (!isInside(*canonical, root_)) {
    kind = FileAnswer::Kind::OutsideRoot;
    return std::nullopt;
  }
  struct stat info{};
  // Anything but a regular file falls through to the handler as NotAFile.
  if (::stat(canonical->c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return FoundFile{std::move(*canonical), static_cast<std::uint64_t>(info.st_size),
                   modificationNs(info), info.st_mtim.tv_sec};
}

bool StaticFiles::describe(const FoundFile& found, std::string_view acceptEncoding,
                           FileAnswer& answer, std::shared_ptr<CachedFile>& cached) {
  answer.contentType = std::string(mimeTypeForPath(found.path));
  // A large file is not read here: its validators come from the stat in resolve and no gzip is
  // offered.
  if (found.size > kMaxCachedFileSize) {
    answer.size = found.size;
    answer.etag = etagOf(found.size, found.mtimeNs) + "\"";
    answer.lastModified = formatHttpDate(found.mtime);
    return true;
  }
  FileAnswer::Kind failure = FileAnswer::Kind::NotAFile;
  cached = cachedFile(found.path, found.size, found.mtimeNs, failure);
  if (!cached) {
    answer.kind = failure;
    return false;
  }
  // The cached read may be newer than our stat: describe what we send.
  std::string etag = cached->etag;
  answer.lastModified = cached->lastModified;
  answer.varyOnEncoding = cached->compressible;
  answer.body = cached->identity;
  answer.size = cached->size;
  // An empty file is not compressed.
  if (cached->compressible && !cached->identity->empty() && acceptsGzip(acceptEncoding)) {
    if (auto gzipped = gzipBody(*cached)) {
      answer.body = std::move(gzipped);
      answer.size = answer.body->size();
      answer.gzip = true;
      // Inserted before the closing quote: "size-mtime" becomes "size-mtime-gz".
      etag += "-gz";
    }
  }
  answer.etag = etag + "\"";
  return true;
}

std::shared_ptr<StaticFiles::CachedFile>
StaticFiles::cachedFile(const std::string& path, std::uint64_t size, std::int64_t mtimeNs,
                        FileAnswer::Kind& failure) {
  {
    std::lock_guard lock(mutex_);
    // A hit needs both size and mtimeNs to equal the caller's stat; otherwise the file is read
    // again and the entry replaced.
    auto found = cache_.find(path);
    if (found != cache_.end() && found->second->size == size &&
        found->second->mtimeNs == mtimeNs)
      return found->second;
  }

  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (fd.fd < 0) {
    failure = errno == EACCES ? FileAnswer::Kind::Unreadable : FileAnswer::Kind::NotAFile;
    return nullptr;
  }
  struct stat info{};
  // fstat on the open descriptor sees the file as it is now; one that has become too large or not
  // regular returns null, which describe reports as NotAFile.
  if (::fstat(fd.fd, &info) != 0 || !S_ISREG(info.st_mode) ||
      static_cast<std::uint64_t>(info.st_size) > kMaxCachedFileSize)
    return nullptr;

  auto file = std::make_shared<CachedFile>();
  file->path = path;
  file->size = static_cast<std::uint64_t>(info.st_size);
  file->mtimeNs = modificationNs(info);
  file->mtime = info.st_mtim.tv_sec;
  file->contentType = std::string(mimeTypeForPath(path));
  file->compressible = isCompressible(file->contentType);
  file->etag = etagOf(file->size, file->mtimeNs);
  file->lastModified = formatHttpDate(file->mtime);
  auto content = std::make_shared<std::string>();
  // A short read caches nothing rather than truncated bytes.
  if (!readAll(fd.fd, *content, file->size)) return nullptr;
  file->identity = std::move(content);

  std::lock_guard lock(mutex_);
  auto& slot = cache_[path];
  // Replacing an entry first subtracts its identity and gzip bytes.
  if (slot) cachedBytes_ -= slot->size + (slot->gzipped ? slot->gzipped->size() : 0);
  slot = file;
  // Passing the path keeps the fresh entry from being evicted by its own insertion.
  account(file->size, path);
  return file;
}

std::shared_ptr<const std::string> StaticFiles::gzipBody(CachedFile& file) {
  {
    std::lock_guard lock(mutex_);
    // Once decided, each later call returns the same pointer, possibly null.
    if (file.gzipDecided) return file.gzipped;
  }
  // Compressed outside the lock; two first requests may both do the work,
  // which is cheaper than making every other file wait.
  auto compressed = std::make_shared<const std::string>(gzipCompress(*file.identity));
  std::lock_guard lock(mutex_);
  // Only the first call to finish records its result; a second compression is dropped.
  if (!file.gzipDecided) {
    file.gzipDecided = true;
    // A coding that is not smaller leaves gzipped null, so the identity bytes are sent.
    if (compressed->size() < file.identity->size()) {
      file.gzipped = compressed;
      // An entry evicted or replaced meanwhile is no longer the cache's to count.
      auto found = cache_.find(file.path);
      if (found != cache_.end() && found->second.get() == &file)
        account(compressed->size(), file.path);
    }
  }
  return file.gzipped;
}

void StaticFiles::account(std::size_t bytes, const std::string& keep) {
  cachedBytes_ += bytes;
  // Evicts in the map's iteration order, not by age or use, until the total fits or only keep is
  // left; evicted bytes stay alive while answers still hold them.
  for (auto it = cache_.begin(); cachedBytes_ > kCacheBudget && it != cache_.end();) {
    if (it->first == keep) {
      ++it;
      continue;
    }
    cachedBytes_ -= it->second->size + (it->second->gzipped ? it->second->gzipped->size() : 0);
    it = cache_.erase(it);
  }
}

} // namespace Wt::http
