// The option parser of the commands that take options (hosts, sftp write, shell). Each command
// makes its own set, named after the command, declares its options and parses the words after
// its fixed arguments. The parser writes nothing; a refusal comes back as an error whose message
// the command turns into its usage error ("<name>: <message>").
//
// Rules: a word that does not begin with "-", or is "-" alone, ends the options; "--" ends them
// and is consumed. An option is one or two dashes and the name, optionally "=value" in the same
// word; without "=" the next word is the value, whatever it holds. The last value given counts.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "errs/errs.h"

namespace ravlo {

class flagSet {
public:
    explicit flagSet(std::string name) : name_(std::move(name)) {}

    const std::string& name() const { return name_; }

    // A text option; `target` keeps its value unless the option is given.
    void text(const std::string& option, std::string* target);
    // A signed 64-bit integer option (decimal, 0x, 0o, 0b, leading-0 octal, "_" between digits).
    void integer(const std::string& option, int64_t* target);

    // Parses `words` from the first. On success the words after the options are in rest().
    // Refusals: "flag provided but not defined: -NAME", "flag: help requested",
    // "flag needs an argument: -NAME", "invalid value \"V\" for flag -NAME: parse error" (or
    // "value out of range"), "bad flag syntax: WORD".
    errs::error parse(const std::vector<std::string>& words);

    const std::vector<std::string>& rest() const { return rest_; }

    // True when the option appeared on the command line, whatever its value.
    bool given(const std::string& option) const { return given_.count(option) != 0; }

private:
    struct option {
        std::string* text = nullptr;
        int64_t* integer = nullptr;
    };
    std::string name_;
    std::map<std::string, option> options_;
    std::set<std::string> given_;
    std::vector<std::string> rest_;
};

// Reads a signed 64-bit integer in the syntax of the integer options. Returns null on success,
// or an error whose message is "parse error" or "value out of range".
errs::error parseInteger(std::string_view text, int64_t& result);

}  // namespace ravlo
