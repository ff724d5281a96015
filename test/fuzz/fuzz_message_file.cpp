// Message file parsing on arbitrary bytes (UTF-8, UTF-16 with a byte-order
// mark, or neither): the result is either a set of messages or an error that
// says what went wrong.
#include "core/MessageFile.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

void require(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "fuzz_message_file: broken invariant: %s\n", what);
    std::abort();
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Wt::MessageFile file = Wt::parseMessageFile(reinterpret_cast<const char*>(data), size);
  switch (file.status) {
    case Wt::MessageFile::Loaded:
      require(file.error.empty(), "a loaded file carries an error");
      // A message goes into the page as it stands, so its markup must be
      // well formed: written back into a file, it reads back unchanged.
      for (const auto& [key, content] : file.messages) {
        std::string again = "<messages><message id=\"k\">" + content + "</message></messages>";
        Wt::MessageFile reread = Wt::parseMessageFile(again.data(), again.size());
        require(reread.status == Wt::MessageFile::Loaded, "a message's markup is not well formed");
        require(reread.messages.size() == 1 && reread.messages.begin()->second == content,
                "a message's markup does not read back as itself");
      }
      break;
    case Wt::MessageFile::Malformed:
      require(!file.error.empty(), "a malformed file has no error text");
      require(file.messages.empty(), "a malformed file has messages");
      break;
    case Wt::MessageFile::Missing:
      require(false, "parsed bytes reported as a missing file");
      break;
    case Wt::MessageFile::Unreadable:
      require(false, "parsed bytes reported as an unreadable file");
  }
  return 0;
}
