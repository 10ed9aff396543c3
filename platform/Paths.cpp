/*
 * Splits and joins paths purely as text at '/' and '.', with no file-system access and no handling
 * of "..", repeated slashes or symbolic links.
 */
#include "platform/Paths.h"

namespace quiramo::platform {
namespace {

// Position of the dot that starts the extension, or npos. A dot that begins the last
// component starts a hidden name, not an extension.
size_t extensionDot(std::string_view path) {
    const size_t slash = path.find_last_of('/');
    const size_t nameStart = slash == std::string_view::npos ? 0 : slash + 1;
    const size_t dot = path.find_last_of('.');
    // A dot in a folder part, as in "dir.d/file", lies before the name and is no extension.
    if (dot == std::string_view::npos || dot < nameStart) return std::string_view::npos;
    return dot;
}

}  // namespace

std::string folderOf(std::string_view path) {
    const size_t slash = path.find_last_of('/');
    // A bare name lives in the current folder, and a name right under the root in "/".
    if (slash == std::string_view::npos) return ".";
    if (slash == 0) return "/";
    return std::string(path.substr(0, slash));
}

std::string lastComponent(std::string_view path) {
    const size_t slash = path.find_last_of('/');
    // A path ending in '/' gives an empty last component.
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string extensionOf(std::string_view path) {
    const size_t dot = extensionDot(path);
    return dot == std::string_view::npos ? std::string() : std::string(path.substr(dot + 1));
}

std::string withoutExtension(std::string_view path) {
    const size_t dot = extensionDot(path);
    const size_t slash = path.find_last_of('/');
    const size_t nameStart = slash == std::string_view::npos ? 0 : slash + 1;
    // A name that starts with its only dot, such as ".config", is kept whole.
    if (dot == std::string_view::npos || dot == nameStart) return std::string(path);
    return std::string(path.substr(0, dot));
}

std::string joinPath(std::string_view folder, std::string_view name) {
    std::string path(folder);
    // A slash is added only when missing: joinPath("/", "x") is "/x", and an empty folder gives
    // the name alone.
    if (!path.empty() && path.back() != '/') path += '/';
    path += name;
    return path;
}

}  // namespace quiramo::platform
