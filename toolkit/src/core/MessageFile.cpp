#include "core/MessageFile.h"

#include <pugixml.hpp>

#include <sys/stat.h>

#include <fstream>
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
  static const auto missing = std::make_shared<const MessageFile>();
  struct stat status {};
  if (::stat(fileName.c_str(), &status) != 0) return missing;  // never cached
  FileIdentity identity{status.st_dev, status.st_ino, status.st_size, status.st_mtim,
                        status.st_ctim};
  MessageFileCache& files = cache();
  {
    std::lock_guard<std::mutex> lock(files.mutex);
    auto it = files.files.find(fileName);
    if (it != files.files.end() && it->second.identity == identity) return it->second.file;
  }
  // Read outside the lock. Should the file change meanwhile, its new identity
  // differs from the one stored and the next load reads it again.
  auto file = std::make_shared<const MessageFile>(readMessageFile(fileName));
  if (file->status == MessageFile::Missing) return missing;
  std::lock_guard<std::mutex> lock(files.mutex);
  files.files[fileName] = CachedFile{identity, file};
  return file;
}

MessageFile readMessageFile(const std::string& fileName) {
  std::ifstream in(fileName, std::ios::binary);
  if (!in) return MessageFile{};
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return parseMessageFile(bytes.data(), bytes.size());
}

} // namespace Wt
