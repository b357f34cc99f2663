// Category trees from archives and folders: only <category>/domains files are unpacked, only
// inside the destination, and hostile archives are refused whole.
#include "tools/cli/update/tree_archive.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/temp_folder.h"
#include "tests/update/tar_writer.h"
#include "tools/cli/update/sources_file.h"

namespace urlskip::cli {
namespace {

using testing_support::TarEntry;
using testing_support::TempFolder;
using testing_support::writeTarGz;

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> filesUnder(const std::string& folder) {
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (!entry.is_directory()) {
      files.push_back(std::filesystem::relative(entry.path(), folder).string());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

TEST(TreeArchiveTest, UnpacksOnlyDomainsFilesUnderOneRoot) {
  for (const std::string root : {"blocklists/", "./", ""}) {
    SCOPED_TRACE(root);
    TempFolder folder;
    const std::string archive = folder.file("tree.tgz");
    ASSERT_TRUE(writeTarGz(archive, {{root + "ads", "", TarEntry::kFolder},
                                     {root + "ads/domains", "ads.example.com\n"},
                                     {root + "ads/urls", "ads.example.com/banner\n"},
                                     {root + "malware/domains", "bad.example\n"},
                                     {root + "README", "about these lists\n"}}));
    const std::string out = folder.file("out");
    std::string error;
    ASSERT_TRUE(unpackTreeArchive(archive, out, 1 << 20, &error)) << error;
    EXPECT_EQ(filesUnder(out), (std::vector<std::string>{"ads/domains", "malware/domains"}));
    EXPECT_EQ(readText(out + "/ads/domains"), "ads.example.com\n");
  }
}

TEST(TreeArchiveTest, RefusesHostileArchivesWhole) {
  const std::string big(5000, 'a');
  struct Case {
    const char* name;
    std::vector<TarEntry> entries;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"absolute", {{"ads/domains", "a.example\n"}, {"/tmp/evil/domains", "x\n"}}, "absolute"},
      {"dot-dot", {{"ads/domains", "a.example\n"}, {"ads/../../evil/domains", "x\n"}}, "outside"},
      {"symlink",
       {{"ads/domains", "a.example\n"}, {"bad/domains", "", TarEntry::kSymlink, "/etc/passwd"}},
       "link"},
      {"hardlink",
       {{"ads/domains", "a.example\n"}, {"bad/domains", "", TarEntry::kHardlink, "ads/domains"}},
       "link"},
      {"too large", {{"ads/domains", big}}, "limit of 4096 bytes"},
      {"large skipped file", {{"ads/domains", "a.example\n"}, {"ads/README", big}}, "limit"},
      {"two roots", {{"a/ads/domains", "a.example\n"}, {"b/ads/domains", "b.example\n"}}, "roots"},
      {"no domains", {{"ads/list.txt", "a.example\n"}}, "no <category>/domains"},
      {"listed twice", {{"ads/domains", "a.example\n"}, {"./ads/domains", "b.example\n"}}, "twice"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    const std::string archive = folder.file("tree.tgz");
    ASSERT_TRUE(writeTarGz(archive, c.entries));
    std::string error;
    EXPECT_FALSE(unpackTreeArchive(archive, folder.file("out"), 4096, &error));
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    EXPECT_FALSE(std::filesystem::exists(folder.file("out")));
    EXPECT_FALSE(std::filesystem::exists("/tmp/evil"));
  }
  TempFolder folder;
  std::ofstream(folder.file("plain.tgz")) << "<html>not an archive</html>\n";
  std::string error;
  EXPECT_FALSE(unpackTreeArchive(folder.file("plain.tgz"), folder.file("out"), 4096, &error));
  EXPECT_FALSE(error.empty());
}

TEST(TreeArchiveTest, CopiesFolderTreesWithinTheLimit) {
  TempFolder folder;
  std::filesystem::create_directories(folder.file("tree/ads"));
  std::filesystem::create_directories(folder.file("tree/empty"));
  std::ofstream(folder.file("tree/ads/domains")) << "ads.example.com\n";
  std::ofstream(folder.file("tree/notes.txt")) << "not a category\n";
  std::string error;
  ASSERT_TRUE(copyTreeFolder(folder.file("tree"), folder.file("out"), 100, &error)) << error;
  EXPECT_EQ(filesUnder(folder.file("out")), std::vector<std::string>{"ads/domains"});
  EXPECT_FALSE(copyTreeFolder(folder.file("tree"), folder.file("out2"), 10, &error));
  EXPECT_NE(error.find("limit"), std::string::npos) << error;
  EXPECT_FALSE(std::filesystem::exists(folder.file("out2")));
}

// Feeds carry access tokens in the user part or the query: what is shown (summaries, the
// cache's notes, published manifests) leaves them out.
TEST(SourcesFileTest, ShownLocationsHoldNoCredentials) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://user:s3cret@lists.example.com/ads.txt?token=abc",
       "https://lists.example.com/ads.txt?..."},
      {"HTTP://a@b@host:8080/x#frag", "HTTP://host:8080/x?..."},
      {"https://lists.example.com/ads.txt", "https://lists.example.com/ads.txt"},
      {"https://host?only=query", "https://host?..."},
      {"file:///srv/lists/ads.txt", "file:///srv/lists/ads.txt"},
      {"relative/user@ads.txt", "relative/user@ads.txt"},
  };
  for (const auto& [location, shown] : cases) EXPECT_EQ(shownLocation(location), shown) << location;
}

TEST(SourcesFileTest, ParsesSourcesAndNamesTheLineOfEachError) {
  std::vector<Source> sources;
  std::string error;
  ASSERT_TRUE(
      parseSources("# lists\n"
                   "list https://lists.example/ads.txt ads,tracking:kind4\n"
                   "\n"
                   "hosts hosts.txt 30   # relative to the sources file\n"
                   "tree file:///srv/lists/blocklists.tar.gz\n"
                   "tree file:///srv/my%20tree\n"
                   "native /srv/native.txt -\n",
                   "sources.txt", "/etc/urlskip", &sources, &error))
      << error;
  ASSERT_EQ(sources.size(), 5u);
  EXPECT_EQ(sources[0].kind, LocationKind::kRemote);
  EXPECT_EQ(sources[0].spec, "ads,tracking:kind4");
  EXPECT_EQ(sources[1].target, "/etc/urlskip/hosts.txt");
  EXPECT_EQ(sources[1].line, 4u);
  EXPECT_TRUE(sources[2].archive);
  EXPECT_EQ(sources[2].kind, LocationKind::kFile);
  EXPECT_EQ(sources[3].kind, LocationKind::kPath);  // a folder is read in place
  EXPECT_EQ(sources[3].target, "/srv/my tree");
  EXPECT_EQ(sources[4].format, SourceFormat::kNative);

  // A byte order mark (editors on Windows write one) is not part of the first format name.
  ASSERT_TRUE(parseSources("\xEF\xBB\xBFlist a.txt ads\n", "sources.txt", "", &sources, &error))
      << error;
  EXPECT_EQ(sources[0].format, SourceFormat::kList);

  const std::pair<const char*, const char*> bad[] = {
      {"lst a.txt ads\n", "sources.txt:1: unknown format 'lst'"},
      {"\nlist\n", "sources.txt:2: no location"},
      {"list a.txt\n", "sources.txt:1: no categories"},
      {"list a.txt ads extra\n", "sources.txt:1: more than"},
      {"tree t.tgz ads\n", "sources.txt:1: a tree takes its categories"},
      {"list ftp://x/a.txt ads\n", "sources.txt:1: unsupported address"},
      {"tree https://x/folder\n", "sources.txt:1: a downloaded tree must be"},
      {"list file://other/a.txt ads\n", "sources.txt:1: "},
      {"list a.txt ads\n#\nlist a.txt tracking\n", "sources.txt:3: the same source as line 1"},
      {"# nothing\n", "sources.txt: no sources"},
  };
  for (const auto& [text, message] : bad) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parseSources(text, "sources.txt", "", &sources, &error));
    EXPECT_EQ(error.rfind(message, 0), 0u) << error;
  }
}

}  // namespace
}  // namespace urlskip::cli
