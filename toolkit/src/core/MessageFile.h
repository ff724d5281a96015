// Reading one message file: <messages><message id="key">XHTML</message>...</messages>,
// in UTF-8 or in UTF-16 with a byte-order mark.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>

namespace Wt {

struct MessageFile {
  // Unreadable: the name exists but cannot be read (a directory, no permission,
  // an I/O error); like Malformed it ends the locale fallback.
  enum Status { Loaded, Missing, Malformed, Unreadable };
  Status status = Missing;
  std::map<std::string, std::string> messages;  // key -> XHTML content
  std::string error;                             // Malformed: what and where; Unreadable: why
};

// Missing when there is no such file.
MessageFile readMessageFile(const std::string& fileName);

// The same, parsed once for as long as the file stays as it is (same inode,
// size and modification time): sessions share what they read.
std::shared_ptr<const MessageFile> loadMessageFile(const std::string& fileName);

// Parses a file's bytes; never Missing.
MessageFile parseMessageFile(const char* data, std::size_t size);

} // namespace Wt
