#include "core/MessageFile.h"

#include <pugixml.hpp>

#include <fstream>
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

MessageFile readMessageFile(const std::string& fileName) {
  std::ifstream in(fileName, std::ios::binary);
  if (!in) return MessageFile{};
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return parseMessageFile(bytes.data(), bytes.size());
}

} // namespace Wt
