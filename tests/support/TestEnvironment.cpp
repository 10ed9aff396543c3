/*
 * Gives the test suites temporary folders, whole-file write and read helpers, and a sorted folder
 * listing. It also registers a global environment that, before any test runs, makes assertions
 * throw and sends the log to a null sink.
 */
#include "tests/support/TestEnvironment.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "platform/Assert.h"
#include "platform/Log.h"

namespace quiramo::test {

// mkdtemp replaces the trailing XXXXXX in place, so the pattern's writable buffer becomes the
// created path. A failure throws instead of leaving an empty path.
TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quiramo-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

// The error_code overload keeps the destructor from throwing when removal fails.
TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string writeFile(const TempDir& dir, const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = dir.file(name);
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // The stream state is checked after the write, which catches both a failed open and a failed
    // write.
    if (!out) throw std::runtime_error("cannot write " + path);
    return path;
}

std::string slurp(const std::string& path) {
    const std::vector<uint8_t> bytes = readFile(path);
    return std::string(bytes.begin(), bytes.end());
}

std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A path that cannot be opened yields an empty vector rather than an error.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// An unopenable folder gives an empty list. The names are sorted because readdir returns them in
// no fixed order.
std::vector<std::string> folderEntries(const std::string& path) {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(path.c_str())) {
        while (dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

namespace {

// Every suite runs with assertions that throw (so a test can expect them) and a quiet log.
class QuiramoTestEnvironment : public ::testing::Environment {
public:
    // SetUp runs once, before the first test of the run.
    void SetUp() override {
        platform::setAssertionHandler(&platform::throwingAssertionHandler);
        platform::setLogSink(platform::makeNullSink());
    }
};

// Registration happens during static initialisation. Google Test takes ownership of the new
// environment.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new QuiramoTestEnvironment);

}  // namespace
}  // namespace quiramo::test
