#include <Wt/WMessageResourceBundle.h>

#include "core/LocaleNegotiation.h"
#include "core/Log.h"
#include "core/MessageFile.h"

#include <algorithm>

namespace Wt {

struct WMessageResourceBundle::Set {
  std::string path;
  bool loadInMemory = true;
  bool loaded = false;
  std::string loadedLocale;
  std::map<std::string, std::string> defaults;
  std::map<std::string, std::string> localized;
};

namespace {

// Reads one file; a missing file is passed over, a malformed one is logged.
// Returns false when the file exists, so the locale's fallback ends there.
bool readInto(const std::string& fileName, std::map<std::string, std::string>& messages) {
  MessageFile file = readMessageFile(fileName);
  switch (file.status) {
  case MessageFile::Missing:
    return true;
  case MessageFile::Malformed:
    log::error("Wt: Error reading " + log::escape(fileName) + ": " + log::escape(file.error));
    return false;
  case MessageFile::Loaded:
    messages = std::move(file.messages);
    return false;
  }
  return false;
}

} // namespace

WMessageResourceBundle::WMessageResourceBundle() = default;
WMessageResourceBundle::~WMessageResourceBundle() = default;

void WMessageResourceBundle::use(const std::string& path, bool loadInMemory) {
  auto same = [&](const Set& set) { return set.path == path; };
  if (std::any_of(sets_.begin(), sets_.end(), same)) return;
  Set set;
  set.path = path;
  set.loadInMemory = loadInMemory;
  sets_.push_back(std::move(set));
}

std::optional<std::string> WMessageResourceBundle::resolveKey(const std::string& key,
                                                              const std::string& locale) {
  for (Set& set : sets_) {
    if (!set.loaded || set.loadedLocale != locale) load(set, locale);
    if (auto it = set.localized.find(key); it != set.localized.end()) return it->second;
    if (auto it = set.defaults.find(key); it != set.defaults.end()) return it->second;
  }
  return std::nullopt;
}

void WMessageResourceBundle::refresh() {
  for (Set& set : sets_) set.loaded = false;
}

void WMessageResourceBundle::hibernate() {
  for (Set& set : sets_)
    if (!set.loadInMemory) set.loaded = false;
}

void WMessageResourceBundle::load(Set& set, const std::string& locale) {
  set.defaults.clear();
  set.localized.clear();
  readInto(set.path + ".xml", set.defaults);
  // The locale becomes part of a file name: only a well-formed tag may.
  if (isWellFormedLanguageTag(locale)) {
    std::string candidate = locale;
    while (readInto(set.path + "_" + candidate + ".xml", set.localized)) {
      std::size_t dash = candidate.rfind('-');
      if (dash == std::string::npos) break;
      candidate.resize(dash);
    }
  }
  set.loaded = true;
  set.loadedLocale = locale;
}

} // namespace Wt
