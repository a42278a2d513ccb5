// Normalising a candidate directory, and the predicates that judge one.
#include "datadir/datadir.h"
#include "datadir/datadir_internal.h"

namespace datadir {

std::pair<std::string, errs::error> resolveDirectory(const std::string& path, const ResolveLinksFunc& resolveLinks) {
    if (path.empty()) return {"", errOverrideEmpty};
    auto [resolved, err] = resolveLinks(path);
    if (!err) return {cleanPath(resolved), nullptr};
    if (!errs::Is(err, errs::NotExist)) return {"", err};
    const std::string parent = dirPart(path);
    if (parent == path) return {cleanPath(path), nullptr};
    // Resolve the longest existing prefix and keep the missing tail as written.
    auto [resolvedParent, parentErr] = resolveDirectory(parent, resolveLinks);
    if (parentErr) return {"", parentErr};
    return {joinPath(resolvedParent, lastElement(path)), nullptr};
}

std::pair<std::string, errs::error> normalizeRoot(const std::string& value, const std::string& homeDir,
                                                  const ResolveLinksFunc& resolveLinks) {
    const std::string trimmed = trimSpace(value);
    if (trimmed.empty()) return {"", errOverrideEmpty};
    if (trimmed[0] != '/') return {"", errs::Wrap(errMustBeAbsolute->message() + ": " + trimmed, errMustBeAbsolute)};
    auto [dir, err] = resolveDirectory(cleanPath(trimmed), resolveLinks);
    if (err) return {"", errs::Wrap("resolve data directory " + trimmed + ": " + errs::text(err), err)};
    const auto protectedLocation = [&dir] {
        return std::pair<std::string, errs::error>{
            "", errs::Wrap(errProtectedLocation->message() + ": " + dir, errProtectedLocation)};
    };
    if (isProtectedRoot(dir)) return protectedLocation();
    if (!isBlank(homeDir)) {
        auto [home, homeErr] = resolveDirectory(cleanPath(homeDir), resolveLinks);
        if (!homeErr && samePath(dir, home)) return protectedLocation();
    }
    return {dir, nullptr};
}

bool isProtectedRoot(std::string_view path) { return path.find_first_not_of("/\\") == std::string_view::npos; }

bool samePath(std::string_view a, std::string_view b) { return cleanPath(a) == cleanPath(b); }

bool isDescendant(std::string_view base, std::string_view target) {
    auto [rel, ok] = relPath(base, target);
    if (!ok || rel == ".") return false;
    return rel.rfind("..", 0) != 0;
}

bool isWithin(std::string_view base, std::string_view target) {
    return samePath(base, target) || isDescendant(base, target);
}

bool collidesWithProgram(std::string_view programPath, std::string_view candidate) {
    if (isBlank(programPath) || isBlank(candidate)) return false;
    return equalFold(cleanPath(programPath), cleanPath(candidate));
}

}  // namespace datadir
