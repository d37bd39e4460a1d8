#pragma once
// A test with a log file of its own, in a folder made for the test and
// removed after it.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace vexa::cli {

class LogFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = std::filesystem::temp_directory_path() /
             ("vexa-cli-log-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    path = (folder / "programming.log").string();
  }
  void TearDown() override { std::filesystem::remove_all(folder); }
  // Appends text to the log, as another writer would.
  void Write(const std::string& text) { std::ofstream(path, std::ios::binary | std::ios::app) << text; }
  std::string Contents() const { return Contents(path); }
  static std::string Contents(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::filesystem::path folder;
  std::string path;
};

}  // namespace vexa::cli
