#include <Wt/WString.h>

#include <Wt/WApplication.h>

namespace Wt {

namespace {

// Substitutes "{1}", "{2}", ... in text by args, in order.
std::string substituteArguments(const std::string& text, const std::vector<std::string>& args) {
  if (args.empty()) return text;
  std::string result;
  result.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '{') {
      std::size_t close = text.find('}', i + 1);
      // The braces must enclose one to three characters: "{}" is skipped, and "{1234}" is copied
      // literally. With args {"a","b"}, "{2}" becomes "b", while "{0}", "{3}" or "{x}" stay as
      // written.
      if (close != std::string::npos && close > i + 1 && close - i <= 4) {
        std::string digits = text.substr(i + 1, close - i - 1);
        bool numeric = digits.find_first_not_of("0123456789") == std::string::npos;
        if (numeric) {
          // Three digits at most, so stoul cannot overflow.
          std::size_t n = std::stoul(digits);
          if (n >= 1 && n <= args.size()) {
            result += args[n - 1];
            i = close + 1;
            continue;
          }
        }
      }
    }
    result += text[i++];
  }
  return result;
}

} // namespace

WString::WString(const char* text, CharEncoding) : text_(text ? text : "") {}

WString::WString(const std::string& text, CharEncoding) : text_(text) {}

WString WString::tr(const std::string& key) {
  WString result;
  result.isKey_ = true;
  result.key_ = key;
  return result;
}

WString WString::fromUTF8(const std::string& text) { return WString(text, UTF8); }

WString& WString::arg(const std::string& value) {
  args_.push_back(value);
  return *this;
}

WString& WString::arg(const WString& value) { return arg(value.toUTF8()); }
WString& WString::arg(const char* value) { return arg(std::string(value ? value : "")); }
WString& WString::arg(int value) { return arg(std::to_string(value)); }

// A key counts as non-empty even if its message resolves to empty text.
bool WString::empty() const { return isKey_ ? false : text_.empty(); }

std::string WString::toUTF8() const {
  // Literal text without arguments is returned unscanned.
  if (!isKey_) return args_.empty() ? text_ : substituteArguments(text_, args_);
  WApplication* app = WApplication::instance();
  std::string text = app ? app->resolveMessage(key_) : "??" + key_ + "??";
  return substituteArguments(text, args_);
}

bool WString::operator==(const WString& other) const {
  return isKey_ == other.isKey_ && text_ == other.text_ && key_ == other.key_ &&
         args_ == other.args_;
}

} // namespace Wt
