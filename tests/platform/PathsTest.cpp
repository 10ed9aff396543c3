/*
 * Checks the path helpers. folderOf, lastComponent, extensionOf and withoutExtension split a path
 * at its last slash, and at a dot only within the last component. joinPath puts a folder and a
 * name together without doubling a slash.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/Paths.h"

namespace quiramo::platform {
namespace {

TEST(Paths, SplitsAPathAtItsLastSlashAndItsExtensionDot) {
    struct Case {
        const char* path;
        const char* folder;
        const char* last;
        const char* extension;
        const char* withoutExtension;
    };
    // A bare name has folder ".". A lone leading slash is kept as "/". Only the last slash splits,
    // so //double//slash.wav keeps //double/ as its folder. A trailing dot gives an empty
    // extension yet is still cut off, as "side." and ".." show.
    const Case cases[] = {
        {"/music/side a.wav", "/music", "side a.wav", "wav", "/music/side a"},
        {"side.wav", ".", "side.wav", "wav", "side"},
        {"/side.wav", "/", "side.wav", "wav", "/side"},
        {"/", "/", "", "", "/"},
        {"", ".", "", "", ""},
        {"a/b/", "a/b", "", "", "a/b/"},
        {"take.2.flac", ".", "take.2.flac", "flac", "take.2"},
        {"/music.d/side", "/music.d", "side", "", "/music.d/side"},  // a dot in a folder is no extension
        {"side.", ".", "side.", "", "side"},
        {"/music/.wav", "/music", ".wav", "wav", "/music/.wav"},  // hidden: the name stays whole
        {".hidden.aif", ".", ".hidden.aif", "aif", ".hidden"},
        {"..", ".", "..", "", "."},
        {"SIDE.WAV", ".", "SIDE.WAV", "WAV", "SIDE"},  // case is the caller's business
        {"//double//slash.wav", "//double/", "slash.wav", "wav", "//double//slash"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("path \"") + c.path + "\"");
        EXPECT_EQ(folderOf(c.path), c.folder);
        EXPECT_EQ(lastComponent(c.path), c.last);
        EXPECT_EQ(extensionOf(c.path), c.extension);
        EXPECT_EQ(withoutExtension(c.path), c.withoutExtension);
    }
}

TEST(Paths, JoinsAFolderAndANameWithOneSlash) {
    struct Case {
        const char* folder;
        const char* name;
        const char* joined;
    };
    // A slash is added only when the folder is non-empty and does not already end in one. An empty
    // name still gets the slash.
    const Case cases[] = {
        {"/music", "side-no.wav", "/music/side-no.wav"},
        {"/music/", "side-no.wav", "/music/side-no.wav"},
        {"/", "side-no.wav", "/side-no.wav"},
        {".", ".side.partial", "./.side.partial"},
        {"", "side.wav", "side.wav"},
        {"/music", "", "/music/"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(joinPath(c.folder, c.name), c.joined) << '"' << c.folder << "\" + \"" << c.name << '"';
    }
    // What the conversion does with a source: its folder and its name round-trip.
    for (const char* path : {"/music/side a.wav", "/side.wav", "rel/side.flac"}) {
        // Only paths containing a slash round-trip: a bare name has folder ".", and joining would
        // turn it into ./name.
        EXPECT_EQ(joinPath(folderOf(path), lastComponent(path)), path);
    }
}

}  // namespace
}  // namespace quiramo::platform
