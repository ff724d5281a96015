/*
 * Parses message files into a map from each message id to the raw markup inside it, and caches the
 * parsed results process-wide by file name so that sessions share one parse of an unchanged file.
 * loadMessageFile stats the file and compares its identity with the cached entry under a mutex. On
 * a miss it calls readMessageFile outside the lock, which reads the whole file and hands the bytes
 * to parseMessageFile. Loaded and Malformed results are stored in the cache; Missing and
 * Unreadable results are not.
 */
#include "core/MessageFile.h"

#include <pugixml.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <iterator>
#include <sstream>

namespace Wt {

MessageFile parseMessageFile(const char* data, std::size_t size) {
  MessageFile result;
  pugi::xml_document document;
  pugi::xml_parse_result parsed =
      document.load_buffer(data, size, pugi::parse_default, pugi::encoding_auto);
  if (!parsed) {
    result.status = MessageFile::Malformed;
    result.error = std::string(parsed.description()) + " at offset " +
                   std::to_string(parsed.offset);
    return result;
  }
  pugi::xml_node root = document.child("messages");
  if (!root) {
    result.status = MessageFile::Malformed;
    result.error = "the root element is not <messages>";
    return result;
  }
  for (pugi::xml_node message : root.children("message")) {
    std::ostringstream content;
    for (pugi::xml_node child : message.children())
      child.print(content, "", pugi::format_raw, pugi::encoding_utf8);
    // When ids repeat, the later message overwrites the earlier one.
    result.messages[message.attribute("id").value()] = content.str();
  }
  result.status = MessageFile::Loaded;
  return result;
}

namespace {

struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  timespec changed{};

  bool operator==(const FileIdentity& o) const {
    return device == o.device && inode == o.inode && size == o.size &&
           modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec &&
           changed.tv_sec == o.changed.tv_sec && changed.tv_nsec == o.changed.tv_nsec;
  }
};

struct CachedFile {
  FileIdentity identity;
  std::shared_ptr<const MessageFile> file;
};

// Process-wide by nature: it only saves parsing a file that has not changed.
struct MessageFileCache {
  std::mutex mutex;
  std::unordered_map<std::string, CachedFile> files;
};

MessageFileCache& cache() {
  static MessageFileCache instance;
  return instance;
}

} // namespace

std::shared_ptr<const MessageFile> loadMessageFile(const std::string& fileName) {
  // One shared default-constructed object, whose status is Missing, serves every missing file so
  // no allocation is made per lookup.
  static const auto missing = std::make_shared<const MessageFile>();
  struct stat status {};
  // Any stat failure, not only a nonexistent name, is reported as Missing here.
  if (::stat(fileName.c_str(), &status) != 0) return missing;  // never cached
  FileIdentity identity{status.st_dev, status.st_ino, status.st_size, status.st_mtim,
                        status.st_ctim};
  MessageFileCache& files = cache();
  {
    std::lock_guard<std::mutex> lock(files.mutex);
    auto it = files.files.find(fileName);
    // A hit needs all five identity fields to match; otherwise the code falls through, and the
    // fresh parse replaces the stale entry at the store below.
    if (it != files.files.end() && it->second.identity == identity) return it->second.file;
  }
  // Read outside the lock. Should the file change meanwhile, its new identity
  // differs from the one stored and the next load reads it again.
  auto file = std::make_shared<const MessageFile>(readMessageFile(fileName));
  // The file vanished between the stat and the open.
  if (file->status == MessageFile::Missing) return missing;
  // Permissions may be mended without a new identity: read it again next time.
  if (file->status == MessageFile::Unreadable) return file;
  std::lock_guard<std::mutex> lock(files.mutex);
  // Two threads that miss together both parse, and the later store wins; either result matches the
  // identity it was stored with.
  files.files[fileName] = CachedFile{identity, file};
  return file;
}

namespace {

MessageFile unreadable(int error) {
  MessageFile result;
  result.status = MessageFile::Unreadable;
  result.error = std::strerror(error);
  return result;
}

} // namespace

MessageFile readMessageFile(const std::string& fileName) {
  int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
  // ENOENT or ENOTDIR yields a default MessageFile, which means Missing; every other open error is
  // Unreadable.
  if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? MessageFile{} : unreadable(errno);
  struct Closer {
    int fd;
    // Closes the descriptor on every return path, including the early error returns inside the
    // read loop.
    ~Closer() { ::close(fd); }
  } closer{fd};
  std::string bytes;
  char chunk[16 * 1024];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return unreadable(errno);  // EISDIR for a directory
    if (n == 0) break;
    bytes.append(chunk, static_cast<std::size_t>(n));
  }
  return parseMessageFile(bytes.data(), bytes.size());
}

} // namespace Wt
