// Error values for the command-line client: an error is a shared, immutable value; a null
// pointer means success. An error may wrap another one, and callers recognise a known value
// (made once with New) anywhere inside the chain with Is, or a known kind with As.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace errs {

class Error {
public:
    virtual ~Error() = default;
    virtual std::string message() const = 0;
    // The errors this one wraps, outermost first (usually none or one).
    virtual std::vector<std::shared_ptr<const Error>> unwrap() const { return {}; }
};

using error = std::shared_ptr<const Error>;

// A distinct value with a fixed message; compare with Is.
error New(std::string message);

// An error whose text is `message` (already formatted, usually "<context>: <cause text>") and
// which keeps `wrapped` recognisable to Is and As.
error Wrap(std::string message, error wrapped);
error Wrap(std::string message, std::vector<error> wrapped);

// Shorthand for Wrap(context + ": " + cause->message(), cause).
error Context(const std::string& context, error cause);

// True when `target` is `err` itself or any error it wraps, at any depth.
bool Is(const error& err, const error& target);

// The first error in the chain of dynamic type T, or null.
template <class T>
const T* As(const error& err);

// Text of an error, "" for success.
inline std::string text(const error& err) { return err ? err->message() : std::string(); }

// Operating-system failures. NotExist, Exist and Permission are recognisable with Is.
extern const error NotExist;
extern const error Permission;

class SysError : public Error {
public:
    explicit SysError(int code) : code_(code) {}
    int code() const { return code_; }
    std::string message() const override;          // e.g. "no such file or directory"
    std::vector<error> unwrap() const override;     // NotExist for ENOENT, Permission for EACCES/EPERM
private:
    int code_;
};

// "<op> <path>: <cause>", e.g. "open /x/cli.json: no such file or directory".
class PathError : public Error {
public:
    PathError(std::string op, std::string path, error cause)
        : op(std::move(op)), path(std::move(path)), cause(std::move(cause)) {}
    std::string message() const override { return op + " " + path + ": " + text(cause); }
    std::vector<error> unwrap() const override { return {cause}; }
    std::string op, path;
    error cause;
};

error FromErrno(int code);
error PathErr(std::string op, std::string path, int code);

template <class T>
const T* As(const error& err) {
    if (!err) return nullptr;
    if (auto* hit = dynamic_cast<const T*>(err.get())) return hit;
    for (const auto& inner : err->unwrap()) {
        if (auto* hit = As<T>(inner)) return hit;
    }
    return nullptr;
}

}  // namespace errs
