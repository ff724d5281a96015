// Resolving paths under the document root on a real folder: symbolic links
// may point anywhere inside it, never out of it.
#include "http/StaticFiles.h"

#include "../support/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace Wt::http {
namespace {

namespace fs = std::filesystem;

// site/docroot is the document root; the secret sits one and two levels up.
class DocrootFixture {
public:
  DocrootFixture() {
    // Each of the three files holds seven bytes.
    folder_.write("secret.txt", "secret\n");
    folder_.write("site/secret.txt", "secret\n");
    folder_.write("site/docroot/Resources/inside.txt", "inside\n");
    fs::path root = docroot();
    fs::create_symlink(folder_ / "secret.txt", root / "Resources" / "link.txt");
    // A relative target is resolved from the link's own folder, so this reaches site/secret.txt,
    // one level above the root.
    fs::create_symlink("../secret.txt", root / "relative-link.txt");
    fs::create_symlink(folder_.path(), root / "outside");
    // up names site, so /up/secret.txt reaches the same file as relative-link.txt, but through a
    // folder link.
    fs::create_symlink("..", root / "up");
    fs::create_symlink("inside.txt", root / "Resources" / "inside-link.txt");
    fs::create_symlink("Resources", root / "res");
  }
  fs::path docroot() const { return folder_ / "site" / "docroot"; }

private:
  testsupport::TempFolder folder_{"static-files-test"};
};

// name becomes the suffix of the test's name, so it must be unique and usable in an identifier.
struct LookupCase {
  const char* name;
  const char* path;
  FileAnswer::Kind kind;
};

class StaticFileLookup : public ::testing::TestWithParam<LookupCase> {};

TEST_P(StaticFileLookup, ResolvesInsideTheRootOnly) {
  const LookupCase& c = GetParam();
  // Each case builds its own tree in a new temporary folder.
  DocrootFixture tree;
  StaticFiles files(tree.docroot().string());
  FileAnswer answer = files.lookup(FileQuery{c.path, "", "", ""});
  // Compared as integers, so a mismatch prints as a number.
  EXPECT_EQ(static_cast<int>(answer.kind), static_cast<int>(c.kind)) << c.path;
  if (answer.kind == FileAnswer::Kind::Content) {
    // Every Content case reaches inside.txt, directly or through a link, so the size must be 7.
    EXPECT_EQ(answer.size, 7u) << c.path;
  }
}

using Kind = FileAnswer::Kind;
const LookupCase lookupCases[] = {
    {"PlainFile", "/Resources/inside.txt", Kind::Content},
    {"LinkThatStaysInside", "/Resources/inside-link.txt", Kind::Content},
    {"FolderLinkThatStaysInside", "/res/inside.txt", Kind::Content},
    {"AbsoluteLinkToAFileOutside", "/Resources/link.txt", Kind::OutsideRoot},
    {"RelativeLinkToAFileOutside", "/relative-link.txt", Kind::OutsideRoot},
    {"LinkToAFolderOutside", "/outside/secret.txt", Kind::OutsideRoot},
    {"LinkToTheParentFolder", "/up/secret.txt", Kind::OutsideRoot},
    {"Folder", "/Resources", Kind::NotAFile},
    {"MissingFile", "/missing.js", Kind::NotAFile},
};

// The lambda names each case, for example
// Docroot/StaticFileLookup.ResolvesInsideTheRootOnly/PlainFile.
INSTANTIATE_TEST_SUITE_P(Docroot, StaticFileLookup, ::testing::ValuesIn(lookupCases),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

} // namespace
} // namespace Wt::http
