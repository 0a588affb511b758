// A fresh folder for the files of one test, removed afterwards.
#pragma once

#if !defined(_WIN32)
#include <unistd.h>
#endif

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>

namespace zyntest {

class ScratchFolder {
 public:
  ScratchFolder() {
#if defined(_WIN32)
    // No mkdtemp: a random name, until one is new.
    std::random_device seed;
    std::mt19937_64 names(seed());
    for (int attempt = 0;; ++attempt) {
      if (attempt == 100) throw std::runtime_error("no fresh scratch folder");
      path_ = std::filesystem::temp_directory_path() /
              ("zynsim-test-" + std::to_string(names() % 1000000000));
      std::error_code error;
      if (std::filesystem::create_directory(path_, error)) break;
    }
#else
    std::string pattern = (std::filesystem::temp_directory_path() / "zynsim-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
#endif
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  // The path of `name` in the folder.
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

  // Writes `text` to `name`; returns its path.
  std::string write(const std::string& name, const std::string& text) const {
    std::ofstream(path_ / name, std::ios::binary) << text;
    return *this / name;
  }

  static std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

 private:
  std::filesystem::path path_;
};

}  // namespace zyntest
