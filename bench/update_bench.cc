// `urlskip db update` against `urlskip db build`, over four HTTP sources served by a local nginx
// (a plain list, a hosts file, ad-blocking rules and a .tar.gz category tree) holding 1M names
// in all. Reports, in one run, the wall time of
//   - db build on the same files (the reference),
//   - a full update (fresh cache and output: every source downloaded, built, test-loaded and
//     installed),
//   - the same over an installed database (the diff of old against new included),
//   - a no-change update (every source answers 304: nothing is rebuilt),
// as medians, and the two ratios against their goals (no-change <= 0.05 x full update;
// full update <= 1.3 x db build).
//
// Run: build/release/bin/update_bench [NAMES]   (default 1000000; needs nginx)
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/nginx_origin.h"
#include "tests/update/tar_writer.h"

namespace {

using Clock = std::chrono::steady_clock;
using urlskip::testing_support::NginxOrigin;
using urlskip::testing_support::runChild;

const char* const kSuffixes[] = {"com", "net", "org", "co.uk", "de", "io"};

// Distinct names; a third are subdomains (their parents get added by the build).
std::string nameFor(size_t i) {
  std::string name;
  if (i % 3 == 0) name = "cdn" + std::to_string(i % 7) + ".";
  return name + "site" + std::to_string(i) + "." + kSuffixes[i % 6];
}

void writeFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

double run(const std::vector<std::string>& args) {
  const auto start = Clock::now();
  const urlskip::testing_support::ChildResult result =
      runChild(URLSKIP_TOOL_PATH, args, "", "", 600);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (result.status != 0) {
    std::fprintf(stderr, "update_bench: urlskip %s failed (%d):\n%s%s\n", args[1].c_str(),
                 result.status, result.out.c_str(), result.err.c_str());
    std::exit(1);
  }
  return seconds;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const size_t total = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1000000;
  if (NginxOrigin::program().empty()) {
    std::fprintf(stderr, "update_bench: nginx is not installed\n");
    return 1;
  }
  std::string pattern = (std::filesystem::temp_directory_path() / "urlskip-update-bench-XXXXXX");
  if (::mkdtemp(pattern.data()) == nullptr) return 1;
  const std::string folder = pattern;
  const std::string www = folder + "/www";
  std::filesystem::create_directories(www);
  std::filesystem::create_directories(folder + "/tree/ads");
  std::filesystem::create_directories(folder + "/tree/malware");

  // A quarter of the names in each source.
  const size_t quarter = total / 4;
  std::string list, hosts, adblock, treeAds, treeMalware;
  for (size_t i = 0; i < quarter; ++i) {
    list += nameFor(i) + "\n";
    hosts += "0.0.0.0 " + nameFor(quarter + i) + "\n";
    adblock += "||" + nameFor(2 * quarter + i) + "^\n";
    (i % 2 == 0 ? treeAds : treeMalware) += nameFor(3 * quarter + i) + "\n";
  }
  writeFile(www + "/list.txt", list);
  writeFile(www + "/hosts.txt", hosts);
  writeFile(www + "/rules.txt", adblock);
  writeFile(folder + "/tree/ads/domains", treeAds);
  writeFile(folder + "/tree/malware/domains", treeMalware);
  urlskip::testing_support::writeTarGz(
      www + "/tree.tgz", {{"lists/ads/domains", treeAds}, {"lists/malware/domains", treeMalware}});

  NginxOrigin origin(www);
  std::string error;
  if (!origin.start(&error)) {
    std::fprintf(stderr, "update_bench: %s\n", error.c_str());
    return 1;
  }
  const std::string sources = folder + "/sources.txt";
  writeFile(sources, "list " + origin.url("/list.txt") + " ads\n" + "hosts " +
                         origin.url("/hosts.txt") + " tracking\n" + "adblock " +
                         origin.url("/rules.txt") + " ads\n" + "tree " + origin.url("/tree.tgz") +
                         "\n");
  const std::string categories = URLSKIP_CATEGORIES_FILE;
  const std::string out = folder + "/data/prsm.db";
  std::filesystem::create_directories(folder + "/data");

  std::vector<double> build, full, unchanged;
  for (int i = 0; i < 3; ++i) {
    build.push_back(
        run({"db", "build", "--categories", categories, "--list", www + "/list.txt=ads", "--hosts",
             www + "/hosts.txt=tracking", "--adblock", www + "/rules.txt=ads", "--tree",
             folder + "/tree", "-o", folder + "/built.db"}));
  }
  const std::vector<std::string> update = {"db", "update", "--sources",    sources,
                                           "-o", out,      "--categories", categories};
  for (int i = 0; i < 3; ++i) {
    std::filesystem::remove_all(out + ".cache");
    std::filesystem::remove(out);
    full.push_back(run(update));
  }
  // Every source new again, over an installed database: the diff of old against new included.
  std::vector<double> replacing;
  for (int i = 0; i < 3; ++i) {
    std::filesystem::remove_all(out + ".cache");
    replacing.push_back(run(update));
  }
  for (int i = 0; i < 5; ++i) unchanged.push_back(run(update));
  origin.stop();
  std::filesystem::remove_all(folder);

  const double b = median(build), f = median(full), u = median(unchanged);
  std::printf("names %zu in 4 HTTP sources (list, hosts, adblock, .tar.gz tree)\n", 4 * quarter);
  std::printf("db build                 %8.3f s\n", b);
  std::printf("db update, full          %8.3f s  %.2f x db build  (goal <= 1.30) %s\n", f, f / b,
              f / b <= 1.3 ? "met" : "MISSED");
  const double r = median(replacing);
  std::printf("db update, full, over an installed database %8.3f s  %.2f x db build\n", r, r / b);
  std::printf("db update, nothing new   %8.3f s  %.3f x full update (goal <= 0.050) %s\n", u, u / f,
              u / f <= 0.05 ? "met" : "MISSED");
  return 0;
}
