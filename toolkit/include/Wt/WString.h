// WString: a literal text, or the key of a message looked up in the running
// application's locale when the text is needed.
#pragma once

#include <string>
#include <vector>

namespace Wt {

enum CharEncoding { DefaultEncoding, UTF8, LocalEncoding };

class WString {
public:
  WString() = default;
  WString(const char* text, CharEncoding encoding = DefaultEncoding);
  WString(const std::string& text, CharEncoding encoding = DefaultEncoding);

  static WString tr(const std::string& key);
  static WString fromUTF8(const std::string& text);

  // Replaces the next "{n}" placeholder when the text is produced.
  WString& arg(const WString& value);
  WString& arg(const std::string& value);
  WString& arg(const char* value);
  WString& arg(int value);

  bool literal() const { return !isKey_; }
  const std::string& key() const { return key_; }
  const std::vector<std::string>& args() const { return args_; }
  bool empty() const;

  // The text in UTF-8: a key is resolved in the running application's messages.
  std::string toUTF8() const;

  // Called at each application refresh; a key counts as changed every time
  // because the messages behind it may have been read anew.
  bool refresh() const { return isKey_; }

  bool operator==(const WString& other) const;
  bool operator!=(const WString& other) const { return !(*this == other); }

private:
  bool isKey_ = false;
  std::string text_;   // the UTF-8 text of a literal
  std::string key_;    // the message key of a localized string
  std::vector<std::string> args_;
};

} // namespace Wt
