// TempFolder: a fresh folder under the system's temporary directory for one test, removed with
// its contents at the end.
#ifndef URLSKIP_TESTS_SUPPORT_TEMP_FOLDER_H_
#define URLSKIP_TESTS_SUPPORT_TEMP_FOLDER_H_

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <system_error>
#include <vector>

namespace urlskip::testing_support {

// A path in the form the system itself names it (what the tools print after normalising):
// with '\\' separators on Windows, unchanged elsewhere.
inline std::string nativePath(std::string path) {
#if defined(_WIN32)
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
#endif
  return path;
}

class TempFolder {
 public:
  TempFolder() {
#if defined(_WIN32)
    // No mkdtemp: a random name, created only if it did not exist. The path keeps '/' as its
    // separator, as on POSIX; the system accepts both.
    std::random_device seed;
    std::mt19937_64 random(seed());
    std::string base = std::filesystem::temp_directory_path().generic_string();
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
      const std::string candidate = base + "/urlskip-test-" + std::to_string(random() % 1000000000);
      std::error_code error;
      if (std::filesystem::create_directory(candidate, error)) path_ = candidate;
    }
    if (path_.empty()) ADD_FAILURE() << "cannot create a temporary folder";
#else
    std::string pattern = (std::filesystem::temp_directory_path() / "urlskip-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "cannot create a temporary folder";
    path_ = pattern;
#endif
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

  // A folder inside this one, created on first use.
  std::string sub(const std::string& name) const {
    const std::string folder = file(name);
    std::filesystem::create_directories(folder);
    return folder;
  }

  void writeFile(const std::string& name, const std::vector<uint8_t>& bytes) const {
    std::ofstream out(file(name), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << file(name);
  }

 private:
  std::string path_;
};

}  // namespace urlskip::testing_support

#endif  // URLSKIP_TESTS_SUPPORT_TEMP_FOLDER_H_
