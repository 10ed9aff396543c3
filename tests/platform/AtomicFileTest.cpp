#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/AtomicFile.h"
#include "tests/support/TestEnvironment.h"

namespace quiramo::platform {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> folderContents(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writePlain(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary);
    out << content;
}

bool fileSystemMakesUnnamedFiles(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

const std::vector<uint8_t> kData = {'R', 'I', 'F', 'F', 0, 1, 2, 255};

// Every behaviour holds for both ways of writing: the unnamed file, and the named temporary
// file of file systems that cannot make unnamed ones.
class AtomicFileWays : public ::testing::TestWithParam<bool> {
  protected:
    bool allowUnnamed() const { return GetParam(); }
};

TEST_P(AtomicFileWays, TheTargetAppearsOnlyAtCommit) {
    test::TempDir dir;
    const std::string target = dir.file("out.wav");
    AtomicFile file;
    std::string error;
    ASSERT_TRUE(file.open(target, error, allowUnnamed())) << error;
    ASSERT_TRUE(file.write(kData.data(), 4, error)) << error;
    ASSERT_TRUE(file.write(kData.data() + 4, kData.size() - 4, error)) << error;
    EXPECT_FALSE(fs::exists(target));
    const auto during = folderContents(dir.path());
    if (allowUnnamed() && fileSystemMakesUnnamedFiles(dir.path())) {
        // Nothing has a name until the data is complete: nothing could be left behind.
        EXPECT_TRUE(file.unnamed());
        EXPECT_TRUE(during.empty());
        EXPECT_TRUE(file.temporaryPath().empty());
    } else {
        // The data sits in one hidden temporary file beside the target.
        EXPECT_FALSE(file.unnamed());
        ASSERT_EQ(during.size(), 1u);
        EXPECT_TRUE(during[0].starts_with(".out.wav.")) << during[0];
        EXPECT_EQ(fs::path(file.temporaryPath()).parent_path(), fs::path(dir.path()));
    }

    ASSERT_TRUE(file.commit(error)) << error;
    EXPECT_EQ(folderContents(dir.path()), std::vector<std::string>{"out.wav"});
    EXPECT_EQ(readFile(target), std::string(kData.begin(), kData.end()));
}

// A converted file gets the permissions any new file of the user's would: 0666 less the
// umask, not the owner-only mode of a temporary file.
TEST_P(AtomicFileWays, TheTargetTakesItsPermissionsFromTheUmask) {
    test::TempDir dir;
    const mode_t saved = ::umask(0);
    for (const mode_t mask : {mode_t{022}, mode_t{027}, mode_t{002}}) {
        SCOPED_TRACE(mask);
        ::umask(mask);
        const std::string target = dir.file("mode-" + std::to_string(mask) + ".wav");
        AtomicFile file;
        std::string error;
        ASSERT_TRUE(file.open(target, error, allowUnnamed())) << error;
        ASSERT_TRUE(file.commit(error)) << error;
        struct stat st {};
        ASSERT_EQ(::stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
    }
    ::umask(saved);
}

TEST_P(AtomicFileWays, AnExistingFileIsNeverReplaced) {
    test::TempDir dir;
    const std::string target = dir.file("song-qw.wav");
    const std::string original = std::string("original bytes\0\x01\x02", 17);
    writePlain(target, original);

    // Also when the name is taken after the writing began.
    AtomicFile file;
    std::string error;
    ASSERT_TRUE(file.open(dir.file("later.wav"), error, allowUnnamed()));
    ASSERT_TRUE(file.write(kData.data(), kData.size(), error));
    writePlain(dir.file("later.wav"), original);
    EXPECT_FALSE(file.commit(error));
    EXPECT_NE(error.find("later.wav"), std::string::npos) << error;
    EXPECT_NE(error.find("exists"), std::string::npos) << error;
    EXPECT_EQ(readFile(dir.file("later.wav")), original);

    AtomicFile second;
    ASSERT_TRUE(second.open(target, error, allowUnnamed()));
    ASSERT_TRUE(second.write(kData.data(), kData.size(), error));
    error.clear();
    EXPECT_FALSE(second.commit(error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(second.commit(error));  // nothing left to save
    EXPECT_EQ(readFile(target), original);
    EXPECT_EQ(folderContents(dir.path()), (std::vector<std::string>{"later.wav", "song-qw.wav"}));
}

TEST_P(AtomicFileWays, AFolderThatCannotBeWrittenFailsAndLeavesNothing) {
    test::TempDir dir;
    writePlain(dir.file("plain"), "x");
    std::vector<std::string> targets = {
        dir.file("missing/out.wav"),  // no such folder
        dir.file("plain/out.wav"),    // a file where the folder should be
    };
    const std::string locked = dir.file("locked");
    fs::create_directory(locked);
    ::chmod(locked.c_str(), 0555);
    if (::access(locked.c_str(), W_OK) != 0) targets.push_back(locked + "/out.wav");  // root writes anyway
    for (const auto& target : targets) {
        SCOPED_TRACE(target);
        AtomicFile file;
        std::string error;
        EXPECT_FALSE(file.open(target, error, allowUnnamed()));
        EXPECT_NE(error.find("Cannot create a file in"), std::string::npos) << error;
        EXPECT_FALSE(fs::exists(target));
    }
    EXPECT_TRUE(folderContents(locked).empty());
    ::chmod(locked.c_str(), 0755);
    EXPECT_EQ(folderContents(dir.path()), (std::vector<std::string>{"locked", "plain"}));
}

TEST_P(AtomicFileWays, TheDataGoesOnDiscardAndDestruction) {
    test::TempDir dir;
    std::string error;
    {
        AtomicFile file;
        ASSERT_TRUE(file.open(dir.file("a.flac"), error, allowUnnamed()));
        ASSERT_TRUE(file.write(kData.data(), kData.size(), error));
        file.discard();
        EXPECT_TRUE(file.temporaryPath().empty());
        EXPECT_TRUE(folderContents(dir.path()).empty());
        std::string commitError;
        EXPECT_FALSE(file.commit(commitError));  // nothing left to save after a discard
        EXPECT_FALSE(commitError.empty());
    }
    {
        AtomicFile file;
        ASSERT_TRUE(file.open(dir.file("b.flac"), error, allowUnnamed()));
        ASSERT_TRUE(file.write(kData.data(), kData.size(), error));
        // Opening again starts over: the first file's data goes.
        ASSERT_TRUE(file.open(dir.file("c.flac"), error, allowUnnamed()));
        EXPECT_LE(folderContents(dir.path()).size(), 1u);
    }  // destroyed without commit
    EXPECT_TRUE(folderContents(dir.path()).empty());
}

TEST_P(AtomicFileWays, ANameNearTheLengthLimitStillGetsWritten) {
    test::TempDir dir;
    const std::string name = std::string(251, 'n') + ".wav";  // 255 bytes, the most a name may have
    AtomicFile file;
    std::string error;
    ASSERT_TRUE(file.open(dir.file(name), error, allowUnnamed())) << error;
    ASSERT_TRUE(file.write(kData.data(), kData.size(), error)) << error;
    ASSERT_TRUE(file.commit(error)) << error;
    EXPECT_EQ(folderContents(dir.path()), std::vector<std::string>{name});
    EXPECT_EQ(readFile(dir.file(name)), std::string(kData.begin(), kData.end()));
}

// The way a writer that writes through the descriptor itself (the FLAC encoder) uses it.
TEST_P(AtomicFileWays, WritesThroughTheDescriptorAndSeeksBack) {
    test::TempDir dir;
    AtomicFile file;
    std::string error;
    ASSERT_TRUE(file.open(dir.file("x.flac"), error, allowUnnamed())) << error;
    ASSERT_TRUE(file.write(kData.data(), kData.size(), error));
    ASSERT_EQ(::lseek(file.fd(), 1, SEEK_SET), 1);
    ASSERT_EQ(::write(file.fd(), "Z", 1), 1);
    ASSERT_EQ(::lseek(file.fd(), 0, SEEK_END), static_cast<off_t>(kData.size()));
    ASSERT_TRUE(file.commit(error)) << error;
    std::string expected(kData.begin(), kData.end());
    expected[1] = 'Z';
    EXPECT_EQ(readFile(dir.file("x.flac")), expected);
}

INSTANTIATE_TEST_SUITE_P(Both, AtomicFileWays, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Unnamed" : "Named"; });

TEST(AtomicFile, EmptyDataMakesAnEmptyFile) {
    test::TempDir dir;
    std::string error;
    ASSERT_TRUE(writeFileAtomically(dir.file("empty"), nullptr, 0, error)) << error;
    EXPECT_EQ(fs::file_size(dir.file("empty")), 0u);
    EXPECT_FALSE(writeFileAtomically(dir.file("empty"), kData.data(), kData.size(), error));
    EXPECT_EQ(fs::file_size(dir.file("empty")), 0u);
}

// What a process about to end at once (a second Ctrl-C) calls: the named temporary files in
// the making go, finished files stay.
TEST(AtomicFile, UnfinishedTemporaryFilesCanBeRemovedAtTheLastMoment) {
    test::TempDir dir;
    std::string error;
    ASSERT_TRUE(writeFileAtomically(dir.file("done.wav"), kData.data(), kData.size(), error)) << error;
    AtomicFile named;
    ASSERT_TRUE(named.open(dir.file("named.wav"), error, false)) << error;
    ASSERT_TRUE(named.write(kData.data(), kData.size(), error));
    AtomicFile unnamed;
    ASSERT_TRUE(unnamed.open(dir.file("unnamed.wav"), error, true)) << error;
    EXPECT_TRUE(fs::exists(named.temporaryPath()));

    removeUnfinishedTemporaryFiles();
    EXPECT_EQ(folderContents(dir.path()), std::vector<std::string>{"done.wav"});
    // A file discarded since is no longer on the list: removal after it touches nothing.
    named.discard();
    AtomicFile later;
    ASSERT_TRUE(later.open(dir.file("later.wav"), error, false));
    later.discard();
    removeUnfinishedTemporaryFiles();
    EXPECT_EQ(folderContents(dir.path()), std::vector<std::string>{"done.wav"});
}

}  // namespace
}  // namespace quiramo::platform
