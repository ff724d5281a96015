#include <Wt/WMessageResourceBundle.h>

#include "core/ApplicationAccess.h"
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
  // Shared with every other session that read the same files.
  std::shared_ptr<const MessageFile> defaults;
  std::shared_ptr<const MessageFile> localized;
};

namespace {

// Reads one file; a missing file is passed over, a malformed or unreadable
// one is logged.
std::shared_ptr<const MessageFile> read(const std::string& fileName) {
  std::shared_ptr<const MessageFile> file = loadMessageFile(fileName);
  if (file->status == MessageFile::Malformed || file->status == MessageFile::Unreadable)
    log::error("Wt: Error reading " + log::escape(fileName) + ": " + log::escape(file->error));
  return file;
}

const std::string* find(const std::shared_ptr<const MessageFile>& file, const std::string& key) {
  if (!file) return nullptr;
  auto it = file->messages.find(key);
  return it == file->messages.end() ? nullptr : &it->second;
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
    if (const std::string* text = find(set.localized, key)) return *text;
    if (const std::string* text = find(set.defaults, key)) return *text;
  }
  return std::nullopt;
}

void WMessageResourceBundle::refresh() {
  for (Set& set : sets_) set.loaded = false;
}

void ApplicationAccess::requestDone(WApplication& app) {
  for (WMessageResourceBundle::Set& set : app.messages_.sets_)
    if (!set.loadInMemory) set.loaded = false;
}

void WMessageResourceBundle::load(Set& set, const std::string& locale) {
  set.defaults = read(set.path + ".xml");
  set.localized.reset();
  // The locale becomes part of a file name: only a well-formed tag may. A file
  // that exists, even a malformed or unreadable one, ends the fallback.
  if (isWellFormedLanguageTag(locale)) {
    std::string candidate = locale;
    for (;;) {
      set.localized = read(set.path + "_" + candidate + ".xml");
      std::size_t dash = candidate.rfind('-');
      if (set.localized->status != MessageFile::Missing || dash == std::string::npos) break;
      candidate.resize(dash);
    }
  }
  set.loaded = true;
  set.loadedLocale = locale;
}

} // namespace Wt
