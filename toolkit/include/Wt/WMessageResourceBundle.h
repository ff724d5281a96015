// WMessageResourceBundle: message sets read from XML files, per locale.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace Wt {

class WMessageResourceBundle {
public:
  WMessageResourceBundle();
  ~WMessageResourceBundle();

  // Adds the set whose files are path + ".xml" and path + "_" + locale + ".xml".
  // Nothing is read here; a path added twice is ignored.
  void use(const std::string& path, bool loadInMemory = true);

  // The message for key in locale: a locale entry wins over the default one.
  std::optional<std::string> resolveKey(const std::string& key, const std::string& locale);

  // Forgets everything read, so the next lookup reads the files again.
  void refresh();

private:
  friend class ApplicationAccess;
  struct Set;
  static void load(Set& set, const std::string& locale);
  std::vector<Set> sets_;
};

} // namespace Wt
