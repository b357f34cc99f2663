// db keygen, db publish and db fetch through the built tool: three published versions that
// minisign verifies, keys from minisign itself, nodes that fetch over file:// and from a test
// nginx, and the faults none of which may install anything wrong.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/nginx_origin.h"
#include "tests/support/temp_folder.h"
#include "tests/tools/tool_runner.h"
#include "tools/dbtools/file_io.h"
#include "tools/publish/digest.h"
#include "tools/publish/manifest.h"

namespace urlskip {
namespace {

using testing_support::runChild;
using testing_support::runUrlskip;
using testing_support::TempFolder;

// A file that is missing or can't be opened reads as an empty string, not as an error, so a lost
// file shows up in a test as a failed comparison or a failed find.
std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Writes in place and drops the old content. The stream's destructor flushes and closes the file
// on return, so a tool started on the next line reads the whole text. The folder must exist
// already, as a failed open is not reported here.
void writeText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// An empty result means no runnable minisign at either path; callers take it as the sign to skip
// what depends on it.
std::string minisignProgram() {
  for (const char* candidate : {"/usr/bin/minisign", "/usr/local/bin/minisign"}) {
    if (::access(candidate, X_OK) == 0) return candidate;
  }
  return "";
}

// Uses EXPECT, not ASSERT, because a fatal assertion can only return from a void function. After a
// failed parse the test goes on with whatever the manifest holds by then.
publish::Manifest readManifest(const std::string& folder) {
  publish::Manifest manifest;
  std::string error;
  EXPECT_TRUE(publish::parseManifest(readText(folder + "/manifest.json"), &manifest, &error))
      << error;
  return manifest;
}

// GoogleTest makes a new fixture for each test, so each starts with its own temporary folder, its
// own key pair k.key and k.pub, and v1.db to v3.db built but not yet published.
class PublishFetchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so the tests can rely on the keys
    // and the databases being there.
    ASSERT_EQ(runUrlskip({"db", "keygen", "-o", tmp_.file("k")}).status, 0);
    // Three versions: version V lists marker.test in category 10 + V, and a few names that
    // come and go.
    for (int v = 1; v <= 3; ++v) {
      std::string input = "marker.test ";
      input += std::to_string(10 + v);
      input += "\nexample.com 1\n";
      // A window of 40 names that moves by one: version 1 has site1 to site40, version 2 has site2
      // to site41. Neighbouring versions share 39 of them, so each step both removes a name and
      // adds one.
      for (int i = v; i < v + 40; ++i) {
        input += "site";
        input += std::to_string(i);
        input += ".org 2\n";
      }
      if (v == 3) input += "newcat.test 5,6,7\n";
      std::string text = database(v);
      // Swaps the two letters after the dot, so "v1.db" becomes "v1.txt" in the same folder.
      text.replace(text.size() - 2, 2, "txt");
      writeText(text, input);
      ASSERT_EQ(runUrlskip({"db", "build", text, "-o", database(v)}).status, 0);
    }
  }

  std::string database(int version) const {
    std::string name = "v";
    name += std::to_string(version);
    name += ".db";
    return tmp_.file(name);
  }
  // The number picks which built database to publish; it does not set the version in the manifest.
  // Publishing counts that itself: database(1) put out after three versions becomes version 4. An
  // empty key stands for the fixture's own k.key.
  testing_support::ToolResult publishVersion(int version, const std::string& folder,
                                             const std::string& key = "") {
    return runUrlskip({"db", "publish", database(version), "--key",
                       key.empty() ? tmp_.file("k.key") : key, "-o", folder, "--json"});
  }
  // Runs one fetch and leaves the judging to the caller: the tests expect status 0 for installed
  // or up to date, 1 for a refused or failed fetch and 2 for wrong usage. An empty pub stands for
  // k.pub.
  testing_support::ToolResult fetch(const std::string& url, const std::string& node,
                                    const std::string& pub = "") {
    return runUrlskip({"db", "fetch", url, "--data", node, "--pubkey",
                       pub.empty() ? tmp_.file("k.pub") : pub, "--json"});
  }
  // Hashes the installed file itself and not what fetch-state.json says about it, so the tests can
  // check the two separately.
  std::string installedSha(const std::string& node) const {
    return publish::sha256Hex(readText(node + "/prsm.db"));
  }
  // Can be compared with installed and published files because publishing and fetching keep the
  // built database byte for byte; the published file even carries this hash as its name.
  std::string sha(int version) const { return publish::sha256Hex(readText(database(version))); }

  TempFolder tmp_;
};

TEST_F(PublishFetchTest, KeygenWritesAPrivateKeyOnceAndNeverPrintsIt) {
  struct stat info;
  ASSERT_EQ(::stat(tmp_.file("k.key").c_str(), &info), 0);
  // The mask leaves only the permission bits, so this asks for read and write by the owner and
  // nothing for group or others.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // Takes up to 40 characters from just after the first newline, which is the start of the key
  // file's second line. That piece is then looked for in what publishing prints.
  const std::string secretLine =
      readText(tmp_.file("k.key")).substr(readText(tmp_.file("k.key")).find('\n') + 1, 40);
  const std::string before = readText(tmp_.file("k.key"));
  const testing_support::ToolResult again = runUrlskip({"db", "keygen", "-o", tmp_.file("k")});
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.err.find("exists; not overwriting it"), std::string::npos);
  EXPECT_EQ(readText(tmp_.file("k.key")), before);
  // Publishing has to load the private key to sign, so both of its output streams are checked for
  // the key text.
  const testing_support::ToolResult published = publishVersion(1, tmp_.file("pub"));
  EXPECT_EQ(published.out.find(secretLine), std::string::npos);
  EXPECT_EQ(published.err.find(secretLine), std::string::npos);
  // Leaving out -o is a usage error, status 2, which sets it apart from the refusal to overwrite,
  // status 1.
  EXPECT_EQ(runUrlskip({"db", "keygen"}).status, 2);
}

TEST_F(PublishFetchTest, ThreeVersionsWithDeltasThatMinisignVerifies) {
  const std::string pub = tmp_.file("pub");
  for (int v = 1; v <= 3; ++v) {
    // All three go into one folder in rising order, since each publication builds on the manifest
    // left by the one before: the third lists two previous versions, newest first, and two deltas.
    const testing_support::ToolResult result = publishVersion(v, pub);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("\"version\":" + std::to_string(v)), std::string::npos);
  }
  const publish::Manifest manifest = readManifest(pub);
  EXPECT_EQ(manifest.version, 3u);
  EXPECT_EQ(manifest.database.sha256, sha(3));
  ASSERT_EQ(manifest.previous.size(), 2u);
  EXPECT_EQ(manifest.previous[0].version, 2u);
  ASSERT_EQ(manifest.deltas.size(), 2u);
  // Publishing the current file again changes nothing.
  const std::string before = readText(pub + "/manifest.json");
  // The manifest must stay the same to the byte, so a repeated publication neither raises the
  // version nor gives the nodes anything new to load.
  EXPECT_NE(publishVersion(3, pub).out.find("\"alreadyCurrent\":true"), std::string::npos);
  EXPECT_EQ(readText(pub + "/manifest.json"), before);

  const std::string minisign = minisignProgram();
  // GTEST_SKIP returns from the test body, so everything below, the --keep part included, runs
  // only where minisign is installed.
  if (minisign.empty()) GTEST_SKIP() << "minisign is not installed";
  // With three versions this comes to six files: the manifest, the current database, two older
  // databases and two deltas. For each, minisign looks for the signature in a file of the same
  // name with .minisig added.
  std::vector<std::string> files = {"manifest.json", manifest.database.file};
  for (const auto& version : manifest.previous) files.push_back(version.database.file);
  for (const auto& delta : manifest.deltas) files.push_back(delta.delta.file);
  for (const std::string& file : files) {
    const auto verified =
        runChild(minisign, {"-V", "-p", tmp_.file("k.pub"), "-m", pub + "/" + file});
    EXPECT_EQ(verified.status, 0) << file << ": " << verified.out << verified.err;
  }
  // A changed file fails minisign's check too.
  std::string changed = readText(pub + "/manifest.json");
  // Flipping one bit keeps the length, so only the signature over the content can show the change.
  changed[10] ^= 1;
  writeText(pub + "/manifest.json", changed);
  EXPECT_NE(
      runChild(minisign, {"-V", "-p", tmp_.file("k.pub"), "-m", pub + "/manifest.json"}).status, 0);

  // --keep 0 drops every older version and delta once the new manifest is in place.
  writeText(pub + "/manifest.json", before);
  // A file that publishing did not make, to show that the clean-up leaves other files in the
  // folder alone.
  writeText(pub + "/unrelated.txt", "kept");
  ASSERT_EQ(runUrlskip({"db", "publish", database(1), "--key", tmp_.file("k.key"), "-o", pub,
                        "--keep", "0"})
                .status,
            0);
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(pub)) {
    left.push_back(entry.path().filename().string());
  }
  // The directory iterator gives names in no set order. After sorting, the hash names come first,
  // because hex digits end at f, before the m of manifest.json.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{sha(1) + ".db", sha(1) + ".db.minisig", "manifest.json",
                                            "manifest.json.minisig", "unrelated.txt"}));
  // The content is that of version 1, but the number goes on from the manifest in the folder, 3 +
  // 1 = 4. Nodes at version 3 would otherwise take it for an older one.
  EXPECT_EQ(readManifest(pub).version, 4u);
}

TEST_F(PublishFetchTest, AKeyMadeByMinisignSigns) {
  const std::string minisign = minisignProgram();
  if (minisign.empty()) GTEST_SKIP() << "minisign is not installed";
  // -W makes a key without a password, so signing with it needs no prompt. The key is then tried
  // both ways: minisign checks the signature, and a node fetches with m.pub.
  ASSERT_EQ(
      runChild(minisign, {"-G", "-W", "-p", tmp_.file("m.pub"), "-s", tmp_.file("m.key")}).status,
      0);
  const std::string pub = tmp_.file("pub");
  ASSERT_EQ(publishVersion(1, pub, tmp_.file("m.key")).status, 0);
  EXPECT_EQ(
      runChild(minisign, {"-V", "-p", tmp_.file("m.pub"), "-m", pub + "/manifest.json"}).status, 0);
  const std::string node = tmp_.sub("node");
  EXPECT_EQ(fetch("file://" + pub, node, tmp_.file("m.pub")).status, 0);
  EXPECT_EQ(installedSha(node), sha(1));
}

TEST_F(PublishFetchTest, NodesFollowOverFileUrlsByDeltaAndRefuseWhatIsWrong) {
  const std::string pub = tmp_.file("pub");
  const std::string url = "file://" + pub;
  const std::string node = tmp_.sub("node");
  ASSERT_EQ(publishVersion(1, pub).status, 0);
  // Kept for the last but one kind of fault below: a real manifest with its real signature, which
  // only its age can rule out.
  const std::string v1Manifest = readText(pub + "/manifest.json");
  const std::string v1Signature = readText(pub + "/manifest.json.minisig");
  testing_support::ToolResult r = fetch(url, node);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\"result\":\"installed\""), std::string::npos);
  // A new node has no database to apply a delta to, so the first install has to load the whole
  // file.
  EXPECT_NE(r.out.find("\"via\":\"full\""), std::string::npos);
  EXPECT_EQ(installedSha(node), sha(1));
  r = fetch(url, node);
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("\"result\":\"up to date\""), std::string::npos);

  ASSERT_EQ(publishVersion(2, pub).status, 0);
  r = fetch(url, node);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("\"via\":\"delta\""), std::string::npos) << r.out;
  EXPECT_EQ(installedSha(node), sha(2));
  // The install moved the replaced database aside, so version 1 is still there beside version 2.
  EXPECT_EQ(publish::sha256Hex(readText(node + "/prsm.db.previous")), sha(1));

  // Faults: none may change what is installed, and each says why.
  ASSERT_EQ(publishVersion(3, pub).status, 0);
  const publish::Manifest v3 = readManifest(pub);
  const std::string v3File = pub + "/" + v3.database.file;
  const std::string good = readText(v3File);
  // Deltas are looked up by the hash of the database they start from. The node is at version 2, so
  // this is the one its next fetch would use.
  const std::string deltaFile = pub + "/" + v3.deltaFrom(sha(2))->delta.file;
  const std::string goodDelta = readText(deltaFile);
  const std::string manifest = readText(pub + "/manifest.json");
  const std::string signature = readText(pub + "/manifest.json.minisig");
  ASSERT_EQ(runUrlskip({"db", "keygen", "-o", tmp_.file("other")}).status, 0);
  // Each entry damages the published folder and names a piece of the message that the fetch must
  // give. Checking the message shows that the fetch was refused for the intended reason and not
  // for some other one.
  const struct {
    const char* name;
    std::function<void()> apply;
    const char* reason;
  } faults[] = {
      {"a truncated database and no delta",
       [&] {
         writeText(v3File, good.substr(0, good.size() / 2));
         // With the delta still there, the node could reach version 3 through it and never read
         // the cut database.
         std::filesystem::remove(deltaFile);
       },
       "does not match the manifest's size and SHA-256"},
      {"changed bytes in the database and the delta",
       [&] {
         // One flipped bit leaves the size right, so only the SHA-256 can tell. The delta is
         // damaged as well, or the fetch would succeed through it.
         std::string changed = good;
         changed[changed.size() / 2] ^= 1;
         writeText(v3File, changed);
         std::string delta = goodDelta;
         delta[delta.size() - 9] ^= 1;
         writeText(deltaFile, delta);
       },
       "does not match the manifest's size and SHA-256"},
      {"a manifest signed by another key",
       [&] {
         // A fatal assertion in a lambda returns from the lambda only, so the loop would still go
         // on to the fetch. This manifest is version 1, the first in its own folder, yet the
         // expected reason is the key: the signature is judged before the version.
         ASSERT_EQ(runUrlskip({"db", "publish", database(3), "--key", tmp_.file("other.key"), "-o",
                               tmp_.file("otherpub")})
                       .status,
                   0);
         writeText(pub + "/manifest.json", readText(tmp_.file("otherpub/manifest.json")));
         writeText(pub + "/manifest.json.minisig",
                   readText(tmp_.file("otherpub/manifest.json.minisig")));
       },
       "signed by another key"},
      {"a changed manifest",
       [&] {
         std::string changed = manifest;
         // The 11 characters are exactly "version":3 with its quotes. Version 9 would look newer
         // than the installed one, so it is the signature that has to stop it.
         changed.replace(changed.find("\"version\":3"), 11, "\"version\":9");
         writeText(pub + "/manifest.json", changed);
       },
       "the signature does not match"},
      {"an older manifest put back",
       [&] {
         writeText(pub + "/manifest.json", v1Manifest);
         writeText(pub + "/manifest.json.minisig", v1Signature);
       },
       "older than the installed version 2"},
      {"the manifest gone", [&] { std::filesystem::remove(pub + "/manifest.json"); },
       "manifest.json"},
  };
  for (const auto& fault : faults) {
    SCOPED_TRACE(fault.name);
    fault.apply();
    r = fetch(url, node);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(fault.reason), std::string::npos) << r.out;
    EXPECT_EQ(installedSha(node), sha(2));
    // The recorded version has to stay at 2 along with the file; if it moved on alone, later
    // fetches would take version 3 for installed.
    EXPECT_NE(readText(node + "/fetch-state.json").find("\"version\":2"), std::string::npos);
    // Puts all four files back, also those a fault removed, so that faults don't add up and the
    // delta test after the loop starts from a whole version 3.
    writeText(v3File, good);
    writeText(deltaFile, goodDelta);
    writeText(pub + "/manifest.json", manifest);
    writeText(pub + "/manifest.json.minisig", signature);
  }

  // A damaged delta falls back to the whole file once.
  std::string delta = goodDelta;
  delta[delta.size() - 9] ^= 1;
  writeText(deltaFile, delta);
  r = fetch(url, node);
  ASSERT_EQ(r.status, 0) << r.out;
  // The two fields are matched as one string, so their order in the JSON output matters here.
  EXPECT_NE(r.out.find("\"via\":\"full\",\"deltaFellBack\":true"), std::string::npos) << r.out;
  EXPECT_EQ(installedSha(node), sha(3));

  // Usage errors.
  EXPECT_EQ(fetch("ftp://example.com/pub", node).status, 2);
  // Without --pubkey there is nothing to check signatures against, so it is refused as wrong
  // usage.
  EXPECT_EQ(runUrlskip({"db", "fetch", url, "--data", node}).status, 2);
}

TEST_F(PublishFetchTest, ALimitOrAFullDiskInstallsNothing) {
  const std::string pub = tmp_.file("pub");
  ASSERT_EQ(publishVersion(1, pub).status, 0);
  const std::string node = tmp_.sub("node");
  ASSERT_EQ(fetch("file://" + pub, node).status, 0);
  // A version larger than it (a bigger database) under --max-bytes.
  std::string big;
  for (int i = 0; i < 5000; ++i) big += "big" + std::to_string(i) + ".org 3\n";
  writeText(tmp_.file("big.txt"), big);
  ASSERT_EQ(runUrlskip({"db", "build", tmp_.file("big.txt"), "-o", tmp_.file("big.db")}).status, 0);
  // --keep 0 leaves no older version and no delta in the folder, so the node can only go by the
  // big database.
  ASSERT_EQ(runUrlskip({"db", "publish", tmp_.file("big.db"), "--key", tmp_.file("k.key"), "-o",
                        pub, "--keep", "0"})
                .status,
            0);
  testing_support::ToolResult r =
      runUrlskip({"db", "fetch", "file://" + pub, "--data", node, "--pubkey", tmp_.file("k.pub"),
                  "--max-bytes", "1000"});
  EXPECT_EQ(r.status, 1);
  // This run has no --json, so the reason is looked for in the error output, unlike in the tests
  // that use fetch().
  EXPECT_NE(r.err.find("larger than --max-bytes"), std::string::npos) << r.err;
  EXPECT_EQ(installedSha(node), sha(1));

  // A node folder on a small file system that the new version does not fit in.
  const std::string small = tmp_.sub("small");
  if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=64k") != 0) {
    GTEST_SKIP() << "cannot mount a small tmpfs here (not root?): the full disk case is not run";
  }
  // Unmounts on every way out of the test, a failed ASSERT included. Locals go before the
  // fixture's members, so the mount is gone before tmp_ is destroyed, and MNT_DETACH works even if
  // a file there is still open.
  struct Unmount {
    std::string path;
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{small};
  // A folder of its own, because pub now holds the big database; the small one has to be installed
  // first.
  ASSERT_EQ(publishVersion(1, tmp_.file("pub1")).status, 0);
  ASSERT_EQ(fetch("file://" + tmp_.file("pub1"), small).status, 0);
  // Fill what is left, as other files on the node would.
  std::ofstream filler(small + "/filler", std::ios::binary);
  // The flush after each block matters: write() may only fill the stream's buffer, and the flush
  // is what meets the full disk. It marks the stream as failed, the next write then tests false
  // and the loop ends.
  const std::string block(4096, 'x');
  while (filler.write(block.data(), block.size())) filler.flush();
  filler.close();
  r = fetch("file://" + pub, small);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("No space left on device"), std::string::npos) << r.out;
  EXPECT_EQ(installedSha(small), sha(1));
  EXPECT_NE(readText(small + "/fetch-state.json").find("\"version\":1"), std::string::npos);
  // A failed download must not leave its partial file behind, where it would go on taking up the
  // full disk.
  for (const auto& entry : std::filesystem::directory_iterator(small)) {
    EXPECT_EQ(entry.path().filename().string().find("incoming"), std::string::npos);
  }
}

TEST_F(PublishFetchTest, OverNginxAnUnchangedPollIsOneConditionalRequest) {
  if (testing_support::NginxOrigin::program().empty()) GTEST_SKIP() << "nginx is not installed";
  const std::string pub = tmp_.file("pub");
  ASSERT_EQ(publishVersion(1, pub).status, 0);
  testing_support::NginxOrigin origin(pub);
  std::string error;
  ASSERT_TRUE(origin.start(&error)) << error;
  const std::string node = tmp_.sub("node");
  const std::string url = origin.url("/");
  ASSERT_EQ(fetch(url, node).status, 0);
  ASSERT_EQ(publishVersion(2, pub).status, 0);
  testing_support::ToolResult r = fetch(url, node);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("\"via\":\"delta\""), std::string::npos);
  // The log already holds the requests of the first two fetches, so the poll is measured as the
  // growth from here.
  const size_t before = origin.requests().size();
  r = fetch(url, node);
  EXPECT_NE(r.out.find("\"result\":\"up to date\""), std::string::npos) << r.out;
  const std::vector<std::string> requests = origin.requests();
  ASSERT_EQ(requests.size(), before + 1);
  // The 304 shows that the node sent back the validators it had stored, and that nginx had no need
  // to send the manifest again.
  EXPECT_EQ(requests.back(), "GET /manifest.json 304 0");
  EXPECT_EQ(installedSha(node), sha(2));

  // The same manifest under new validators (copied again, with a new time): after one full
  // answer the polls are answered 304 again.
  const std::string same = readText(pub + "/manifest.json");
  std::filesystem::remove(pub + "/manifest.json");
  writeText(pub + "/manifest.json", same);
  // nginx makes its ETag from the modification time and the length. The length is unchanged, so
  // the time is moved a full hour to be sure that the validators differ.
  std::filesystem::last_write_time(
      pub + "/manifest.json",
      std::filesystem::file_time_type::clock::now() + std::chrono::hours(1));
  EXPECT_NE(fetch(url, node).out.find("\"result\":\"up to date\""), std::string::npos);
  // The fetch before this one got the whole manifest and must have stored its new validators;
  // otherwise this one would load it again and report more than 0 bytes.
  EXPECT_NE(fetch(url, node).out.find("\"bytes\":0,"), std::string::npos);
  EXPECT_EQ(origin.requests().back(), "GET /manifest.json 304 0");

  // The origin down: the fetch fails, the node keeps what it has.
  origin.stop();
  r = fetch(url, node);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("\"result\":\"failed\""), std::string::npos);
  EXPECT_EQ(installedSha(node), sha(2));
}

TEST_F(PublishFetchTest, TheManifestListsTheValidatorsOfTheUpdatesSources) {
  if (testing_support::NginxOrigin::program().empty()) GTEST_SKIP() << "nginx is not installed";
  const std::string lists = tmp_.sub("lists");
  writeText(lists + "/ads.txt", "ads.example\ntracker.example\n");
  testing_support::NginxOrigin origin(lists);
  std::string error;
  ASSERT_TRUE(origin.start(&error)) << error;
  const std::string sources = tmp_.file("sources.txt");
  // The address holds the port of the running nginx, so the file can only be written after the
  // origin has started.
  writeText(sources, "list " + origin.url("/ads.txt") + " 30\n");
  const std::string out = tmp_.file("update.db");
  testing_support::ToolResult r = runUrlskip({"db", "update", "--sources", sources, "-o", out});
  ASSERT_EQ(r.status, 0) << r.out;

  const std::string pub = tmp_.file("pub");
  // Gets the same sources file as the update, which is how the manifest comes to list where the
  // database's names came from.
  r = runUrlskip(
      {"db", "publish", out, "--key", tmp_.file("k.key"), "-o", pub, "--sources", sources});
  ASSERT_EQ(r.status, 0) << r.out;
  const publish::Manifest manifest = readManifest(pub);
  ASSERT_EQ(manifest.sources.size(), 1u);
  // A source goes by its full address in the manifest.
  EXPECT_EQ(manifest.sources[0].name, origin.url("/ads.txt"));
  EXPECT_FALSE(manifest.sources[0].etag.empty());  // nginx sends an ETag for static files
  EXPECT_FALSE(manifest.sources[0].lastModified.empty());

  // --cache belongs to --sources.
  EXPECT_EQ(runUrlskip({"db", "publish", out, "--key", tmp_.file("k.key"), "-o", pub, "--cache",
                        tmp_.file("c")})
                .status,
            2);
}

}  // namespace
}  // namespace urlskip
