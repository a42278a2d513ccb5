// Lexical path operations with "/" as the only separator.
#include "datadir/datadir_internal.h"

namespace datadir {

// Builds the result in one pass, element by element: "/a/./b//../c" grows to "/a/b", drops back to
// "/a" and ends as "/a/c". Links are not consulted.
std::string cleanPath(std::string_view path) {
    if (path.empty()) return ".";
    const bool rooted = path[0] == '/';
    const size_t n = path.size();
    std::string out;
    out.reserve(n);
    size_t r = 0;
    // For a rooted path this protects the leading slash, so "/.." gives "/". For a relative one it
    // moves past each ".." that is kept, so "../../a" stays whole.
    size_t dotdot = 0;  // the part of out that ".." may not remove
    if (rooted) {
        out.push_back('/');
        r = 1;
        dotdot = 1;
    }
    while (r < n) {
        if (path[r] == '/') {
            ++r;
        } else if (path[r] == '.' && (r + 1 == n || path[r + 1] == '/')) {
            ++r;
        } else if (path[r] == '.' && path[r + 1] == '.' && (r + 2 == n || path[r + 2] == '/')) {
            r += 2;
            if (out.size() > dotdot) {
                // Removes the last element together with the slash before it.
                size_t w = out.size() - 1;
                while (w > dotdot && out[w] != '/') --w;
                out.resize(w);
            } else if (!rooted) {
                if (!out.empty()) out.push_back('/');
                out += "..";
                dotdot = out.size();
            }
        } else {
            if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out.push_back('/');
            while (r < n && path[r] != '/') out.push_back(path[r++]);
        }
    }
    if (out.empty()) return ".";
    return out;
}

// Cuts after the last slash, so a trailing slash matters: "/a/b/" gives "/a/b", while "/a/b" gives
// "/a".
std::string dirPart(std::string_view path) {
    size_t end = path.size();
    while (end > 0 && path[end - 1] != '/') --end;
    return cleanPath(path.substr(0, end));
}

std::string lastElement(std::string_view path) {
    if (path.empty()) return ".";
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    if (path.empty()) return "/";
    const size_t slash = path.rfind('/');
    if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
    return std::string(path);
}

// A leading slash in b does not restart the path: "/a" and "/b" give "/a/b".
std::string joinPath(std::string_view a, std::string_view b) {
    if (a.empty() && b.empty()) return "";
    if (a.empty()) return cleanPath(b);
    if (b.empty()) return cleanPath(a);
    std::string joined(a);
    joined.push_back('/');
    joined.append(b);
    return cleanPath(joined);
}

// Drops the shared leading elements, then climbs once for each base element left: from "/a/b/c" to
// "/a/d", "b/c" and "d" remain, giving "../../d".
std::pair<std::string, bool> relPath(std::string_view basePath, std::string_view targetPath) {
    std::string base = cleanPath(basePath);
    const std::string target = cleanPath(targetPath);
    if (base == target) return {".", true};
    if (base == ".") base.clear();
    const bool baseRooted = !base.empty() && base[0] == '/';
    const bool targetRooted = !target.empty() && target[0] == '/';
    if (baseRooted != targetRooted) return {"", false};

    // Step over the leading elements the two have in common.
    const size_t bl = base.size();
    const size_t tl = target.size();
    size_t b0 = 0, bi = 0, t0 = 0, ti = 0;
    // Equal paths have already returned, so some element must differ or one path must run out
    // first; without that, two exhausted paths would compare equal forever.
    for (;;) {
        while (bi < bl && base[bi] != '/') ++bi;
        while (ti < tl && target[ti] != '/') ++ti;
        if (std::string_view(target).substr(t0, ti - t0) != std::string_view(base).substr(b0, bi - b0)) break;
        if (bi < bl) ++bi;
        if (ti < tl) ++ti;
        b0 = bi;
        t0 = ti;
    }
    // A ".." left in the base would need the working directory to be known.
    if (std::string_view(base).substr(b0, bi - b0) == "..") return {"", false};
    if (b0 != bl) {
        std::string up = "..";
        for (size_t i = b0; i < bl; ++i) {
            if (base[i] == '/') up += "/..";
        }
        if (t0 != tl) {
            up.push_back('/');
            up.append(target, t0, std::string::npos);
        }
        return {up, true};
    }
    // The base is used up, so what remains of the target lies below it.
    return {target.substr(t0), true};
}

// The scan stops at the last slash, so a dot in a parent folder's name does not count.
std::string extension(std::string_view path) {
    for (size_t i = path.size(); i > 0 && path[i - 1] != '/'; --i) {
        if (path[i - 1] == '.') return std::string(path.substr(i - 1));
    }
    return "";
}

}  // namespace datadir
