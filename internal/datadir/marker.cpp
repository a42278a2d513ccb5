// The portable marker: where it is looked for and what its content names.
#include <vector>

#include "datadir/datadir.h"
#include "datadir/datadir_internal.h"
#include "errs/quote.h"
#include "files/read.h"

namespace datadir {
namespace {

constexpr const char* markerName = "portable";

}  // namespace

// Works on the text of the path alone: the directory must end in X.app/Contents/MacOS or
// X.app/Contents/Resources/bin, with the .app suffix in any letter case. The result is the folder
// holding the bundle, so /Apps/Y.app/Contents/MacOS gives /Apps.
std::pair<std::string, bool> macOSBundleRoot(const std::string& dir) {
    const std::string d = cleanPath(dir);
    std::string contents;
    if (lastElement(d) == "MacOS") {
        contents = dirPart(d);
    } else if (lastElement(d) == "bin" && lastElement(dirPart(d)) == "Resources") {
        contents = dirPart(dirPart(d));
    } else {
        return {"", false};
    }
    if (lastElement(contents) != "Contents") return {"", false};
    const std::string bundle = dirPart(contents);
    if (!equalFold(extension(bundle), ".app")) return {"", false};
    return {dirPart(bundle), true};
}

std::pair<std::string, bool> findPortableMarker(const std::string& programDir, const StatPathFunc& statPath) {
    // The order decides: a marker in the program directory wins over one beside the bundle.
    std::vector<std::string> places{programDir};
    if (auto [bundleParent, inBundle] = macOSBundleRoot(programDir); inBundle) places.push_back(bundleParent);
    for (const auto& place : places) {
        std::string marker = joinPath(place, markerName);
        auto [status, err] = statPath(marker);
        // Any status error counts as no marker here, as does a directory of that name, and the
        // search goes on.
        if (!err && !status.IsDir) return {marker, true};
    }
    return {"", false};
}

std::pair<std::string, errs::error> ReadMarkerTarget(const std::string& markerPath) {
    auto [content, err] = files::ReadRegularFile(markerPath);
    if (err) {
        if (errs::Is(err, errs::NotExist)) return {"", nullptr};
        return {"", errs::Wrap("read portable marker " + markerPath + ": " + errs::text(err), err)};
    }
    const std::string trimmed = trimSpace(content);
    if (trimmed.empty()) return {"", nullptr};
    // The first line cannot be empty, because the trimmed text begins with a character that is not
    // white space; the index 0 below relies on this. Later lines are ignored.
    const std::string firstLine = trimSpace(std::string_view(trimmed).substr(0, trimmed.find('\n')));
    if (firstLine[0] == '#') return {"", nullptr};
    if (firstLine[0] == '/') return {cleanPath(firstLine), nullptr};
    return {"", errs::Wrap(errMarkerInvalid->message() + "：" + errs::Quote(firstLine) + " 不是绝对路径（标记文件 " +
                               markerPath + " 应留空，或只写一行绝对路径）",
                           errMarkerInvalid)};
}

}  // namespace datadir
