/*
 * Turns a command line into an exit status. run answers a bad line, a help request or a missing
 * command word itself, then reads the handshake file, fills a client from it and hands the word to
 * dispatch. Errors from dispatch go to exitCodeFor, which prints a message and picks the status: 1
 * for usage, 2 for no connection, 4 for a refused token, 5 for the rest.
 */
#include "cliapi/handshake.h"
#include "entry.h"

namespace ravlo {

int run(const std::vector<std::string>& args, writer& out, writer& err) {
    parsedCommandLine line = parseGlobal(args);
    if (line.err) {
        (void)err.write("ravlo: " + line.err->message() + "\n");
        (void)printUsage(err);
        return 1;
    }
    // Tested before the command word and the handshake file, so help needs neither.
    if (line.options.showHelp) {
        if (errs::error e = printUsage(out)) return exitCodeFor(e, err);
        return 0;
    }
    if (line.word.empty()) {
        (void)printUsage(err);
        return 1;
    }
    auto [handshake, handshakeErr] = cliapi::ReadHandshake(line.options.handshakePath);
    if (handshakeErr) {
        (void)err.write("ravlo-cli: " + errHandshakeMissing->message() + ": " + handshakeErr->message() + "\n");
        return 3;
    }
    client c;
    c.baseURL = "http://127.0.0.1:" + std::to_string(handshake.Port);
    c.bearerToken = handshake.Token;
    c.timeout = line.options.timeout;
    c.jsonOutput = line.options.jsonOutput;
    // The client holds plain pointers, so both writers must outlive it.
    c.stdOut = &out;
    c.stdErr = &err;
    if (errs::error e = dispatch(c, line.word, std::move(line.words))) return exitCodeFor(e, err);
    return 0;
}

int exitCodeFor(const errs::error& e, writer& err) {
    if (errs::As<usageError>(e)) {
        (void)err.write("ravlo: " + e->message() + "\n");
        (void)printUsage(err);
        return 1;
    }
    if (errs::Is(e, errUnauthorized)) {
        (void)err.write(
            "ravlo-cli: unauthorized: the handshake token is not accepted (restart the app or re-read the "
            "handshake file)\n");
        return 4;
    }
    if (errs::Is(e, errCannotReach)) {
        (void)err.write("ravlo-cli: " + e->message() + "\n");
        return 2;
    }
    (void)err.write("ravlo: " + errs::text(e) + "\n");
    return 5;
}

}  // namespace ravlo
