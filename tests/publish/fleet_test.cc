// A fleet of 20 nodes, each `urlskip db fetch --every 1` beside `urlskip squid-helper --watch 1`
// under a steady stream of requests, following a publication folder on a test nginx. After each
// publication every node serves the new version; under each fault (the origin down, a truncated
// database, changed bytes, a manifest signed by another key, an older manifest put back, a full
// disk on one node) no node installs anything wrong, every request is answered, and no answer
// comes from a version that was not published whole.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tests/publish/fleet_harness.h"
#include "tests/support/nginx_origin.h"
#include "tests/support/temp_folder.h"
#include "tests/tools/tool_runner.h"

namespace urlskip {
namespace {

namespace fs = std::filesystem;
using testing_support::runUrlskip;
using Clock = std::chrono::steady_clock;

constexpr int kNodes = 20;

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// "prefix N suffix" (appended piece by piece: g++ 12 warns wrongly on literal + string here).
std::string numbered(const char* prefix, int number, const char* suffix = "") {
  std::string out(prefix);
  out.append(std::to_string(number)).append(suffix);
  return out;
}

void writeText(const std::string& path, const std::string& text) {
  std::ofstream out(path + ".part", std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  fs::rename(path + ".part", path);
}

class FleetTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (auto& stream : streams_) stream->finish();
    for (auto& fetcher : fetchers_) fetcher->stop();
    for (auto& helper : helpers_) helper->stop();
    if (relay_) relay_->stop();
    if (origin_) origin_->stop();
    if (!smallDisk_.empty()) ::umount2(smallDisk_.c_str(), MNT_DETACH);
  }

  std::string database(int version) {
    std::string name = "v";
    name += std::to_string(version);
    name += ".db";
    return tmp_.file(name);
  }

  void buildVersions(int count) {
    for (int v = 1; v <= count; ++v) {
      std::string input = "marker.com ";
      input += std::to_string(10 + v);
      input += "\n";
      for (int i = v * 7; i < v * 7 + 300; ++i) {
        input += "host";
        input += std::to_string(i);
        input += ".org 2\n";
      }
      const std::string text = tmp_.file(numbered("v", v, ".txt"));
      writeText(text, input);
      ASSERT_EQ(runUrlskip({"db", "build", text, "-o", database(v)}).status, 0);
    }
  }

  void publish(int version, const std::string& folder, const std::string& key) {
    const auto result =
        runUrlskip({"db", "publish", database(version), "--key", key, "-o", folder});
    ASSERT_EQ(result.status, 0) << result.err;
  }

  // Waits until every node in `nodes` answers with `version`; the seconds it took.
  double converge(int version, const std::vector<int>& nodes, double limit = 15) {
    const Clock::time_point start = Clock::now();
    for (;;) {
      bool all = true;
      for (int node : nodes) all = all && streams_[node]->version() == version;
      const double took = std::chrono::duration<double>(Clock::now() - start).count();
      if (all) return took;
      if (took > limit) {
        ADD_FAILURE() << "the fleet did not converge on version " << version << " in " << limit
                      << " s";
        return took;
      }
      ::usleep(20000);
    }
  }

  void setHighest(int version) {
    for (auto& stream : streams_) stream->setHighestPublished(version);
  }

  // Copies a publication folder's files into the served one: data first, the manifest and its
  // signature last, each by rename; `damage` runs before the manifest goes in.
  void expose(const std::string& from, const std::function<void()>& damage = {}) {
    for (const auto& entry : fs::directory_iterator(from)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("manifest.json", 0) == 0 || name[0] == '.') continue;
      writeText(pub_ + "/" + name, readText(entry.path().string()));
    }
    if (damage) damage();
    writeText(pub_ + "/manifest.json", readText(from + "/manifest.json"));
    writeText(pub_ + "/manifest.json.minisig", readText(from + "/manifest.json.minisig"));
  }

  std::vector<int> allNodes(int from = 0) {
    std::vector<int> nodes;
    for (int i = from; i < kNodes; ++i) nodes.push_back(i);
    return nodes;
  }

  void expectEveryNodeAt(int version, const std::vector<int>& nodes) {
    for (int node : nodes) {
      EXPECT_EQ(streams_[node]->version(), version) << "node " << node;
      EXPECT_NE(
          readText(node_[node] + "/fetch-state.json").find(numbered("\"version\":", version, ",")),
          std::string::npos)
          << "node " << node;
    }
  }

  testing_support::TempFolder tmp_;
  std::string pub_;
  std::string smallDisk_;
  std::vector<std::string> node_;
  std::unique_ptr<testing_support::NginxOrigin> origin_;
  std::unique_ptr<testing_support::TcpRelay> relay_;
  std::vector<std::unique_ptr<testing_support::ToolProcess>> helpers_, fetchers_;
  std::vector<std::unique_ptr<testing_support::NodeStream>> streams_;
  std::string currentFile_;  // the database file of the version being staged
};

TEST_F(FleetTest, EveryNodeFollowsAndNoFaultInstallsAnythingWrong) {
  if (testing_support::NginxOrigin::program().empty()) GTEST_SKIP() << "nginx is not installed";
  ASSERT_EQ(runUrlskip({"db", "keygen", "-o", tmp_.file("k")}).status, 0);
  ASSERT_EQ(runUrlskip({"db", "keygen", "-o", tmp_.file("other")}).status, 0);
  const std::string key = tmp_.file("k.key");
  buildVersions(9);
  pub_ = tmp_.sub("pub");
  publish(1, pub_, key);
  const std::string v1Manifest = readText(pub_ + "/manifest.json");
  const std::string v1Signature = readText(pub_ + "/manifest.json.minisig");

  origin_ = std::make_unique<testing_support::NginxOrigin>(pub_);
  std::string error;
  ASSERT_TRUE(origin_->start(&error)) << error;
  relay_ = std::make_unique<testing_support::TcpRelay>(origin_->port());
  ASSERT_TRUE(relay_->start(&error)) << error;
  const std::string url = relay_->url();

  // Node 0 lives on a small file system of its own, to be filled later.
  for (int i = 0; i < kNodes; ++i) node_.push_back(tmp_.sub(numbered("node", i)));
  if (::mount("tmpfs", node_[0].c_str(), "tmpfs", 0, "size=1m") == 0) smallDisk_ = node_[0];
  for (int i = 0; i < kNodes; ++i) {
    const auto first =
        runUrlskip({"db", "fetch", url, "--data", node_[i], "--pubkey", tmp_.file("k.pub")});
    ASSERT_EQ(first.status, 0) << first.err;
    helpers_.push_back(std::make_unique<testing_support::ToolProcess>(
        URLSKIP_TOOL_PATH,
        std::vector<std::string>{"squid-helper", "--data", node_[i], "--watch", "1"}, true,
        tmp_.file(numbered("helper", i, ".log"))));
    fetchers_.push_back(std::make_unique<testing_support::ToolProcess>(
        URLSKIP_TOOL_PATH,
        std::vector<std::string>{"db", "fetch", url, "--data", node_[i], "--pubkey",
                                 tmp_.file("k.pub"), "--every", "1", "--max-backoff", "2",
                                 "--json"},
        false, tmp_.file(numbered("fetch", i, ".log"))));
    streams_.push_back(std::make_unique<testing_support::NodeStream>(helpers_.back().get()));
  }
  converge(1, allNodes(), 10);

  // A publication reaches every node.
  setHighest(2);
  publish(2, pub_, key);
  const double took = converge(2, allNodes());
  std::printf("fleet: %d nodes converged on version 2 in %.2f s\n", kNodes, took);

  // The origin down: nodes keep serving, back off, and recover once it is back.
  relay_->stop();
  ::sleep(3);
  expectEveryNodeAt(2, allNodes());
  EXPECT_NE(readText(tmp_.file("fetch5.log")).find("\"result\":\"failed\""), std::string::npos);
  ASSERT_TRUE(relay_->start(&error)) << error;
  setHighest(3);
  publish(3, pub_, key);
  converge(3, allNodes());

  // Faults of the origin's files: each exposes a damaged version 4..7 for three seconds, then
  // the good one.
  const struct {
    const char* name;
    std::function<void(const std::string& stage)> damage;  // on pub_, before the manifest
    bool replacesManifest;
  } faults[] = {
      {"a truncated database",
       [this](const std::string&) {
         for (const auto& entry : fs::directory_iterator(pub_)) {
           const std::string path = entry.path().string();
           if (path.ends_with(".delta")) fs::remove(path);
         }
         const std::string db = pub_ + "/" + currentFile_;
         const std::string good = readText(db);
         writeText(db, good.substr(0, good.size() - 100));
       },
       false},
      {"changed bytes",
       [this](const std::string&) {
         for (const auto& entry : fs::directory_iterator(pub_)) {
           const std::string path = entry.path().string();
           if (path.ends_with(".delta") || path == pub_ + "/" + currentFile_) {
             std::string bytes = readText(path);
             bytes[bytes.size() - 20] ^= 0x10;
             writeText(path, bytes);
           }
         }
       },
       false},
      {"a manifest signed by another key", [](const std::string&) {}, true},
      {"an older manifest put back", [](const std::string&) {}, true},
  };
  int version = 3;
  for (const auto& fault : faults) {
    SCOPED_TRACE(fault.name);
    ++version;
    const std::string stage = tmp_.file(numbered("stage", version));
    fs::copy(pub_, stage, fs::copy_options::recursive);
    publish(version, stage, key);
    {
      const std::string text = readText(stage + "/manifest.json");
      const size_t at = text.find("\"file\":\"") + 8;
      currentFile_ = text.substr(at, text.find('"', at) - at);
    }
    if (std::string(fault.name) == "a manifest signed by another key") {
      const std::string other = tmp_.file(numbered("other", version));
      fs::copy(pub_, other, fs::copy_options::recursive);
      publish(version, other, tmp_.file("other.key"));
      expose(other);
    } else if (std::string(fault.name) == "an older manifest put back") {
      expose(stage, [&] {});
      writeText(pub_ + "/manifest.json", v1Manifest);
      writeText(pub_ + "/manifest.json.minisig", v1Signature);
    } else {
      expose(stage, [&] { fault.damage(stage); });
    }
    ::sleep(3);
    expectEveryNodeAt(version - 1, allNodes());
    setHighest(version);
    expose(stage);
    converge(version, allNodes());
  }

  // A full disk on node 0: it keeps serving what it has while the others move on.
  if (smallDisk_.empty()) {
    std::printf("fleet: cannot mount a tmpfs here; the full-disk case is not run\n");
  } else {
    {
      std::ofstream filler(node_[0] + "/filler", std::ios::binary);
      const std::string block(4096, 'x');
      while (filler.write(block.data(), block.size())) filler.flush();
    }
    ++version;
    setHighest(version);
    publish(version, pub_, key);
    converge(version, allNodes(1));
    ::sleep(2);
    expectEveryNodeAt(version - 1, {0});
    fs::remove(node_[0] + "/filler");
    converge(version, {0});
  }

  for (int i = 0; i < kNodes; ++i) {
    streams_[i]->finish();
    EXPECT_EQ(streams_[i]->fault(), "") << "node " << i;
    EXPECT_GT(streams_[i]->answered(), 100u) << "node " << i;
    EXPECT_EQ(fetchers_[i]->stop(), 0) << "node " << i << ": SIGTERM ends the loop with 0";
  }
}

}  // namespace
}  // namespace urlskip
