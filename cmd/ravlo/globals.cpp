// The global options before the command word.
#include "entry.h"
#include "errs/quote.h"

namespace ravlo {
namespace {

// compare clamps the count to the length of text, so a text shorter than prefix compares unequal
// and nothing is read past its end: "--t" does not start with "--timeout=".
bool startsWith(const std::string& text, std::string_view prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// A time limit must read as a duration and be greater than zero.
bool readTimeout(const std::string& text, std::chrono::nanoseconds& timeout) {
    std::chrono::nanoseconds value{};
    // Parsed into a local first, so a rejected value leaves the caller's timeout as it was.
    if (!parseDuration(text, value) || value.count() <= 0) return false;
    timeout = value;
    return true;
}

}  // namespace

parsedCommandLine parseGlobal(const std::vector<std::string>& args) {
    parsedCommandLine result;
    globalOptions& o = result.options;
    auto fail = [&result](errs::error e) {
        result.err = std::move(e);
        return result;
    };

    // Resolved before any argument is read, so a failure here ends the parse even when --handshake
    // or --help was given.
    auto [defaultPath, defaultErr] = defaultHandshakePath();
    if (defaultErr) return fail(defaultErr);
    o.handshakePath = defaultPath;

    size_t i = 0;
    for (; i < args.size(); ++i) {
        const std::string& a = args[i];
        // The first argument without a leading dash is the command word, and later flags belong to
        // the command. An empty argument stops here too, and run treats it as a missing word.
        if (a == "--" || !startsWith(a, "-")) break;
        const bool hasNext = i + 1 < args.size();
        if (a == "--json") {
            o.jsonOutput = true;
        } else if (a == "--help" || a == "-h") {
            o.showHelp = true;
        } else if (a == "--handshake") {
            if (!hasNext) return fail(errs::New("--handshake requires a path"));
            // The next argument is taken as the path even when it begins with a dash.
            o.handshakePath = args[++i];
            o.handshakeSet = true;
        } else if (startsWith(a, "--handshake=")) {
            o.handshakePath = a.substr(std::string_view("--handshake=").size());
            o.handshakeSet = true;
        } else if (a == "--timeout") {
            if (!hasNext) return fail(errs::New("--timeout requires a duration"));
            const std::string& value = args[++i];
            if (!readTimeout(value, o.timeout)) return fail(errs::New("invalid --timeout " + errs::Quote(value)));
        } else if (a == "--data-dir") {
            if (!hasNext) return fail(errs::New("--data-dir requires a path"));
            o.dataDir = args[++i];
        } else if (startsWith(a, "--data-dir=")) {
            o.dataDir = a.substr(std::string_view("--data-dir=").size());
        } else if (startsWith(a, "--timeout=")) {
            if (!readTimeout(a.substr(std::string_view("--timeout=").size()), o.timeout)) {
                return fail(errs::New("invalid --timeout " + errs::Quote(a)));
            }
        } else {
            return fail(errs::New("unknown global flag " + errs::Quote(a)));
        }
    }
    if (i < args.size()) {
        result.word = args[i];
        // With {"--json", "shell", "s1"} the loop stops at i = 1, so word is "shell" and words
        // holds only "s1".
        result.words.assign(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
    }

    // Decided after the loop, so --handshake wins over --data-dir in either order. An empty
    // --data-dir counts as not given.
    if (!o.dataDir.empty() && !o.handshakeSet) {
        auto [path, err] = dataDirHandshakePath(o.dataDir);
        if (err) return fail(err);
        o.handshakePath = path;
    }
    // Catches an empty value from "--handshake=" or "--handshake" followed by an empty argument.
    if (o.handshakePath.empty()) return fail(errs::New("handshake path must not be empty"));
    return result;
}

}  // namespace ravlo
