#pragma once
// The few things the program does with a path as text: its folder, its last component, the
// name extension, the name without it, and a folder joined with a name. Paths are '/'
// separated and never touched on disk here.
//
// The rules, where the cases meet:
// - a path without a '/' lies in "."; one whose only '/' leads lies in "/";
// - the extension is what follows the last '.' of the last component ("" when none), so a
//   dot in a folder name never counts; a file named ".wav" still has the extension "wav";
// - the name without its extension keeps a leading dot: ".wav" stays ".wav", so a hidden
//   file never loses its whole name;
// - joining never doubles the '/' after a folder that already ends with one.

#include <string>
#include <string_view>

namespace quiramo::platform {

// "a/b/c.wav" -> "a/b", "c.wav" -> ".", "/c.wav" -> "/".
std::string folderOf(std::string_view path);
// "a/b/c.wav" -> "c.wav"; "a/b/" -> "".
std::string lastComponent(std::string_view path);
// "a/b/c.tar.wav" -> "wav", "a.d/c" -> "", "c." -> "".
std::string extensionOf(std::string_view path);
// The whole path less "." and the extension: "a/b/c.wav" -> "a/b/c", "a/.wav" unchanged.
std::string withoutExtension(std::string_view path);
// "a" + "b.wav" -> "a/b.wav", "/" + "b.wav" -> "/b.wav"; an empty folder gives the name.
std::string joinPath(std::string_view folder, std::string_view name);

}  // namespace quiramo::platform
