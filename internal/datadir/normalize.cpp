// Normalising a candidate directory, and the predicates that judge one.
#include <vector>

#include "datadir/datadir.h"
#include "datadir/datadir_internal.h"

namespace datadir {

// The longest existing prefix is resolved and the missing tail is appended as written. Which
// prefixes resolve depends only on where the first missing element lies (a longer prefix meets
// the same failure), so that boundary is found by galloping from the root and then halving: a
// logarithmic number of lookups, no recursion, however long the missing tail.
std::pair<std::string, errs::error> resolveDirectory(const std::string& path, const ResolveLinksFunc& resolveLinks) {
    if (path.empty()) return {"", errOverrideEmpty};
    auto [resolved, err] = resolveLinks(path);
    if (!err) return {cleanPath(resolved), nullptr};
    if (!errs::Is(err, errs::NotExist)) return {"", err};

    // Prefix m is the root (or "." for a relative path) followed by the first m elements; the
    // whole path, prefix n, is missing.
    const std::string clean = cleanPath(path);
    const bool rooted = clean[0] == '/';
    std::vector<size_t> ends;  // where each element ends in `clean`
    if (clean != "/" && clean != ".") {
        for (size_t i = rooted ? 1 : 0; i <= clean.size(); ++i) {
            if (i == clean.size() || clean[i] == '/') ends.push_back(i);
        }
    }
    const auto prefix = [&](size_t m) {
        return m == 0 ? std::string(rooted ? "/" : ".") : clean.substr(0, ends[m - 1]);
    };

    size_t low = 0;                // every prefix below this one is known not to be missing
    size_t missing = ends.size();  // the shortest prefix known to be missing
    std::pair<std::string, errs::error> lowAnswer;  // the lookup of prefix low - 1
    const auto probe = [&](size_t m) {
        auto answer = resolveLinks(prefix(m));
        if (answer.second && errs::Is(answer.second, errs::NotExist)) {
            missing = m;
        } else {
            low = m + 1;
            lowAnswer = std::move(answer);
        }
    };
    for (size_t m = 0; m < missing; m = 2 * m + 1) probe(m);
    while (low < missing) probe(low + (missing - low) / 2);

    // Not even the root resolves: the path stays as written.
    if (low == 0) return {clean, nullptr};
    if (lowAnswer.second) return {"", lowAnswer.second};
    const size_t tailStart = low == 1 ? (rooted ? 1 : 0) : ends[low - 2] + 1;
    return {joinPath(cleanPath(lowAnswer.first), std::string_view(clean).substr(tailStart)), nullptr};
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

// Outside the base when the relative path steps up first: its first element is exactly "..". A
// folder whose name only begins with two dots (..data) lies inside.
bool isDescendant(std::string_view base, std::string_view target) {
    auto [rel, ok] = relPath(base, target);
    if (!ok || rel == ".") return false;
    return std::string_view(rel).substr(0, rel.find('/')) != "..";
}

bool isWithin(std::string_view base, std::string_view target) {
    return samePath(base, target) || isDescendant(base, target);
}

bool collidesWithProgram(std::string_view programPath, std::string_view candidate) {
    if (isBlank(programPath) || isBlank(candidate)) return false;
    return equalFold(cleanPath(programPath), cleanPath(candidate));
}

}  // namespace datadir
