// Inner steps of the data-directory resolution, callable on their own (the tests use them).
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "datadir/datadir.h"

namespace datadir {

// Lexical path rules; "/" is the only separator and absolute means beginning with "/".
std::string cleanPath(std::string_view path);
std::string dirPart(std::string_view path);      // "/a/b" -> "/a", "/a" -> "/", "a" -> "."
std::string lastElement(std::string_view path);  // "" -> ".", "///" -> "/"
std::string joinPath(std::string_view a, std::string_view b);
// The relative path from base to target; false when it cannot be had.
std::pair<std::string, bool> relPath(std::string_view base, std::string_view target);
std::string extension(std::string_view path);    // ".app" of "/x/Y.app", "" without a dot

// Text rules: Unicode White_Space trimming and simple-case-folding equality.
std::string trimSpace(std::string_view text);
bool isBlank(std::string_view text);
bool equalFold(std::string_view a, std::string_view b);

// The platform's operations.
std::pair<std::string, errs::error> platformConfigDir();
std::pair<std::string, errs::error> platformHomeDir();
std::pair<FileStatus, errs::error> platformStat(const std::string& path);
std::pair<std::string, errs::error> platformResolveLinks(const std::string& path);

// The marker search.
std::pair<std::string, bool> findPortableMarker(const std::string& programDir, const StatPathFunc& statPath);
std::pair<std::string, bool> macOSBundleRoot(const std::string& dir);

// Normalising a candidate.
std::pair<std::string, errs::error> normalizeRoot(const std::string& value, const std::string& homeDir,
                                                  const ResolveLinksFunc& resolveLinks);
std::pair<std::string, errs::error> resolveDirectory(const std::string& path, const ResolveLinksFunc& resolveLinks);

// Predicates.
bool isProtectedRoot(std::string_view path);
bool isWithin(std::string_view base, std::string_view target);
bool isDescendant(std::string_view base, std::string_view target);
bool collidesWithProgram(std::string_view programPath, std::string_view candidate);
bool samePath(std::string_view a, std::string_view b);

}  // namespace datadir
