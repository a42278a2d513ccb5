/*
 * Builds the error values and walks their chains. New makes a leaf and Wrap a node with children,
 * while PathErr stacks a PathError on a SysError, whose unwrap leads to NotExist or Permission. Is
 * descends through unwrap and compares pointers, so the two shared constants must stay single
 * objects.
 */
#include "errs.h"

#include <cctype>
#include <cerrno>
#include <cstring>

namespace errs {
namespace {

class Plain final : public Error {
public:
    explicit Plain(std::string message) : message_(std::move(message)) {}
    std::string message() const override { return message_; }
private:
    std::string message_;
};

class Wrapped final : public Error {
public:
    Wrapped(std::string message, std::vector<error> wrapped)
        : message_(std::move(message)), wrapped_(std::move(wrapped)) {}
    std::string message() const override { return message_; }
    std::vector<error> unwrap() const override { return wrapped_; }
private:
    std::string message_;
    std::vector<error> wrapped_;
};

}  // namespace

// Each call makes a separate object, so two errors with equal text are still different to Is.
error New(std::string message) { return std::make_shared<Plain>(std::move(message)); }

error Wrap(std::string message, error wrapped) {
    std::vector<error> list;
    // A null cause is dropped, leaving an empty list rather than a null child.
    if (wrapped) list.push_back(std::move(wrapped));
    return std::make_shared<Wrapped>(std::move(message), std::move(list));
}

error Wrap(std::string message, std::vector<error> wrapped) {
    return std::make_shared<Wrapped>(std::move(message), std::move(wrapped));
}

error Context(const std::string& context, error cause) {
    // The text has to be built before the next line moves the cause away.
    std::string message = context + ": " + text(cause);
    return Wrap(std::move(message), std::move(cause));
}

bool Is(const error& err, const error& target) {
    // Success matches only success; past this line both pointers can be dereferenced.
    if (!err || !target) return err == target;
    if (err == target) return true;
    // Depth first: an ENOENT from PathErr is found as PathError, then SysError, then NotExist.
    for (const auto& inner : err->unwrap()) {
        if (Is(inner, target)) return true;
    }
    return false;
}

const error NotExist = New("file does not exist");
const error Permission = New("permission denied");

std::string SysError::message() const {
    // The C library's wording with a lower-case first letter, as shells and most tools print it.
    std::string s = std::strerror(code_);
    // A second capital marks an acronym, which keeps its case: "No such file" becomes "no such
    // file", but "RPC" stays.
    if (!s.empty() && std::isupper(static_cast<unsigned char>(s[0])) &&
        !(s.size() > 1 && std::isupper(static_cast<unsigned char>(s[1])))) {
        s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
    }
    return s;
}

std::vector<error> SysError::unwrap() const {
    if (code_ == ENOENT) return {NotExist};
    if (code_ == EACCES || code_ == EPERM) return {Permission};
    return {};
}

error FromErrno(int code) { return std::make_shared<SysError>(code); }

error PathErr(std::string op, std::string path, int code) {
    return std::make_shared<PathError>(std::move(op), std::move(path), FromErrno(code));
}

}  // namespace errs
