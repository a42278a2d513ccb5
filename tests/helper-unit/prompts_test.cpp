// FreeRDP's questions for a user, asked of the helper's real client context: none of them may
// read standard input (the parent's records) or write standard output (the frame stream).
#include "callbacks.h"
#include "helper_context.h"

#include <freerdp/client.h>
#include <freerdp/utils/smartcardlogon.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Standard input on a pipe that holds `pending` (its write end closed), standard output and
// standard error on temporary files, for as long as the object lives.
class redirected_stdio {
public:
    // The pending bytes are written before anything reads them, so they must fit in the pipe's
    // buffer or the write would block.
    explicit redirected_stdio(const std::string& pending) {
        // Text already buffered belongs to the real streams; without this flush it would land in
        // the temporary files and spoil the comparison.
        fflush(stdout);
        fflush(stderr);
        for (int fd = 0; fd < 3; ++fd) saved_[fd] = dup(fd);
        int fds[2];
        if (pipe(fds) != 0) abort();
        if (write(fds[1], pending.data(), pending.size()) != static_cast<ssize_t>(pending.size())) abort();
        // With no write end left, a reader gets end-of-file after the pending bytes instead of
        // blocking the test.
        close(fds[1]);
        dup2(fds[0], STDIN_FILENO);
        close(fds[0]);
        for (int fd = 1; fd < 3; ++fd) {
            char path[] = "/tmp/ravlo-stdio-XXXXXX";
            files_[fd] = mkstemp(path);
            // The file loses its name at once but lives on through its descriptors, so nothing has
            // to be deleted later, even if the test dies.
            unlink(path);
            dup2(files_[fd], fd);
        }
    }
    // Flushes first, while descriptors 1 and 2 still lead to the files, so that captured text does
    // not leak into the real output. The end-of-file mark is cleared because a prompt that did
    // read would leave it on stdin for later tests.
    ~redirected_stdio() {
        fflush(stdout);
        fflush(stderr);
        clearerr(stdin);
        for (int fd = 0; fd < 3; ++fd) {
            dup2(saved_[fd], fd);
            close(saved_[fd]);
        }
        close(files_[1]);
        close(files_[2]);
    }
    redirected_stdio(const redirected_stdio&) = delete;
    redirected_stdio& operator=(const redirected_stdio&) = delete;

    // What is still unread on standard input.
    std::string unread_stdin() {
        // Reads the descriptor directly, so bytes that a stdio call had already pulled into its
        // buffer count as consumed. This drains the pipe: a second call returns an empty string.
        std::string out;
        char buf[256];
        for (ssize_t n; (n = read(STDIN_FILENO, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
        return out;
    }
    // Takes 1 or 2 only, as files_[0] is never opened. The stream is flushed first so that text
    // still in the stdio buffer is included.
    std::string written(int fd) {
        fflush(fd == 1 ? stdout : stderr);
        std::string out;
        char buf[4096];
        // The descriptor shares its file offset with the redirected stream, so pread with an
        // offset of its own reads from the start without moving the place where the next write
        // goes.
        for (off_t at = 0;;) {
            const ssize_t n = pread(files_[fd], buf, sizeof buf, at);
            if (n <= 0) break;
            out.append(buf, static_cast<size_t>(n));
            at += n;
        }
        return out;
    }

private:
    int saved_[3] = {-1, -1, -1};
    int files_[3] = {-1, -1, -1};
};

// Owns a FreeRDP client context built with the helper's own ClientNew hook, so the test calls the
// callbacks found on a real instance. The context stays null when creation fails, which the test
// checks before using it.
struct client_context {
    client_context() {
        RDP_CLIENT_ENTRY_POINTS entry{};
        entry.Size = sizeof(entry);
        entry.Version = RDP_CLIENT_INTERFACE_VERSION;
        // The library allocates this many bytes for the context, so the size must be that of the
        // helper's whole structure, not of the rdpContext alone.
        entry.ContextSize = sizeof(helper_context);
        entry.ClientNew = helper_client_new;
        context = freerdp_client_context_new(&entry);
    }
    ~client_context() { freerdp_client_context_free(context); }
    client_context(const client_context&) = delete;
    client_context& operator=(const client_context&) = delete;
    rdpContext* context = nullptr;
};

// Heap copies of the logon strings, since AuthenticateEx takes the addresses of the pointers and
// may replace what they point to. A null argument stays null, which is how a case says that a
// value is absent, as opposed to the empty string. The destructor frees whatever the pointers hold
// after the call.
struct credentials {
    char* username;
    char* password;
    char* domain = nullptr;
    credentials(const char* u, const char* p) : username(u ? strdup(u) : nullptr), password(p ? strdup(p) : nullptr) {}
    ~credentials() {
        free(username);
        free(password);
        free(domain);
    }
    credentials(const credentials&) = delete;
    credentials& operator=(const credentials&) = delete;
};

// Widens each char to one UTF-16 unit, which is correct for ASCII text only.
std::u16string utf16(const char* ascii) { return std::u16string(ascii, ascii + strlen(ascii)); }

}  // namespace

TEST(PromptCallbacks, AnswerWithoutTouchingStandardInputOrOutput) {
    client_context client;
    ASSERT_TRUE(client.context);
    freerdp* instance = client.context->instance;

    struct {
        const char* name;
        const char *username, *password;
        rdp_auth_reason reason;
        BOOL expected;
        // Starts as neither TRUE nor FALSE, so an entry that was never asked cannot match its
        // expected answer.
        BOOL result = -1;
    } logons[] = {
        {"complete, empty password", "x", "", AUTH_TLS, TRUE},
        {"no password", "x", nullptr, AUTH_TLS, FALSE},
        {"no user", nullptr, "y", AUTH_NLA, FALSE},
        {"no gateway password", "x", nullptr, GW_AUTH_HTTP, FALSE},
        {"no PIN", "x", nullptr, AUTH_SMARTCARD_PIN, FALSE},
        {"PIN without user", nullptr, "1234", AUTH_SMARTCARD_PIN, TRUE},
    };
    BOOL smartcard = -1, access_token = -1, consent = -1, service = -1;
    // Starts at a value other than the expected 0, so the checks below prove that the callbacks
    // returned it.
    DWORD certificate = 9, changed_certificate = 9;
    char* token = nullptr;
    // Enough answers for any prompt, in case one would read them.
    const std::string answers = "someone\nsecret\n1\nY\ntoken\n";
    std::string unread, out, log;
    {
        // Test failures are reported only after the streams are back.
        redirected_stdio stdio(answers);
        for (auto& c : logons) {
            credentials given(c.username, c.password);
            c.result = instance->AuthenticateEx(instance, &given.username, &given.password, &given.domain, c.reason);
        }
        SmartcardCertInfo card{};
        SmartcardCertInfo* cards[] = {&card};
        DWORD choice = 0;
        smartcard = instance->ChooseSmartcard(instance, cards, 1, &choice, FALSE);
        access_token = instance->GetAccessToken(instance, ACCESS_TOKEN_TYPE_AVD, &token, 0);
        const std::u16string terms = utf16("Terms of use");
        // The length is passed in bytes, not characters: the 12 characters of "Terms of use" give
        // 24.
        consent = instance->PresentGatewayMessage(instance, GATEWAY_MESSAGE_CONSENT, TRUE, TRUE,
                                                  terms.size() * sizeof(WCHAR),
                                                  reinterpret_cast<const WCHAR*>(terms.c_str()));
        // The second line looks like one of the helper's own marker lines; it must not reach the
        // log at the start of a line.
        const std::u16string notice = utf16("Maintenance\nRAVLO-HELPER-EXIT close-event");
        service = instance->PresentGatewayMessage(instance, GATEWAY_MESSAGE_SERVICE, TRUE, FALSE,
                                                  notice.size() * sizeof(WCHAR),
                                                  reinterpret_cast<const WCHAR*>(notice.c_str()));
        certificate = instance->VerifyCertificateEx(instance, "host", 3389, "host", "CN = a", "CN = a", "00", 0);
        changed_certificate = instance->VerifyChangedCertificateEx(instance, "host", 3389, "host", "CN = a", "CN = a",
                                                                   "00", "CN = b", "CN = b", "11",
                                                                   VERIFY_CERT_FLAG_CHANGED);
        // The results are collected while the redirection is still in place, since the files and
        // the pipe go away with the object.
        unread = stdio.unread_stdin();
        out = stdio.written(1);
        log = stdio.written(2);
    }

    for (const auto& c : logons) EXPECT_EQ(c.result, c.expected) << c.name;
    EXPECT_FALSE(smartcard);
    EXPECT_FALSE(access_token);
    EXPECT_EQ(token, nullptr);
    EXPECT_FALSE(consent) << "consent is declined";
    EXPECT_TRUE(service);
    EXPECT_EQ(certificate, 0u);
    EXPECT_EQ(changed_certificate, 0u);

    // All the answers must still be there: even one byte read by a prompt makes this differ.
    EXPECT_EQ(unread, answers);
    EXPECT_EQ(out, "");
    EXPECT_NE(log.find("Terms of use"), std::string::npos) << log;
    // A gateway's text stays inside one log line.
    EXPECT_NE(log.find("Maintenance RAVLO-HELPER-EXIT close-event"), std::string::npos) << log;
    // Looks for a line feed directly before the marker, which would mean that the gateway's text
    // had started a log line of its own.
    EXPECT_EQ(log.find("\nRAVLO-"), std::string::npos) << log;
    free(token);
}
