// The parent's pipes move to descriptors of the helper's own, whichever standard descriptors the
// parent left closed; each case runs in a child process, since it rearranges descriptors 0 to 2.
#include "parent_pipes.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

enum class what : char { closed, parent_pipe, dev_null, standard_error, other };

struct report {
    bool taken = false;
    bool private_above_two = false;  // both private descriptors (where open) above 2 and close-on-exec
    what input = what::other, frames = what::other, fd0 = what::other, fd1 = what::other, fd2 = what::other;
};

bool same_file(int a, int b) {
    struct stat sa {}, sb {};
    return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// What `fd` is: the parent's pipe it stood for (`pipe_end`), /dev/null, standard error's pipe.
what identify(int fd, int pipe_end, int err_end) {
    if (fd < 0 || fcntl(fd, F_GETFD) == -1) return what::closed;
    if (same_file(fd, pipe_end)) return what::parent_pipe;
    if (same_file(fd, err_end)) return what::standard_error;
    struct stat s {}, null_stat {};
    if (fstat(fd, &s) == 0 && stat("/dev/null", &null_stat) == 0 && S_ISCHR(s.st_mode) &&
        s.st_rdev == null_stat.st_rdev)
        return what::dev_null;
    return what::other;
}

bool private_fd(int fd) { return fd < 0 || (fd > 2 && (fcntl(fd, F_GETFD) & FD_CLOEXEC)); }

report take_in_child(bool in_open, bool out_open, bool err_open) {
    int in[2], out[2], err[2], back[2];
    if (pipe(in) || pipe(out) || pipe(err) || pipe(back)) return {};
    const pid_t child = fork();
    if (child == 0) {
        in_open ? dup2(in[0], 0) : close(0);
        out_open ? dup2(out[1], 1) : close(1);
        err_open ? dup2(err[1], 2) : close(2);
        report r;
        r.taken = helper_take_parent_pipes();
        r.private_above_two = private_fd(helper_input_fd()) && private_fd(helper_frame_fd());
        r.input = identify(helper_input_fd(), in[0], err[1]);
        r.frames = identify(helper_frame_fd(), out[1], err[1]);
        r.fd0 = identify(0, in[0], err[1]);
        r.fd1 = identify(1, out[1], err[1]);
        r.fd2 = identify(2, err[1], -1);
        _exit(write(back[1], &r, sizeof r) == sizeof r ? 0 : 1);
    }
    close(back[1]);
    report r;
    const bool got = read(back[0], &r, sizeof r) == sizeof r;
    waitpid(child, nullptr, 0);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1], back[0]}) close(fd);
    return got ? r : report{};
}

}  // namespace

TEST(ParentPipes, KeptOnPrivateDescriptorsWhateverWasClosedAtStart) {
    const struct {
        const char* name;
        bool in_open, out_open, err_open;
        what input, frames, fd1, fd2;
    } cases[] = {
        {"all three open", true, true, true, what::parent_pipe, what::parent_pipe, what::standard_error,
         what::parent_pipe},
        // A plain copy of standard output would land on 0 here and be replaced by /dev/null.
        {"standard input closed", false, true, true, what::dev_null, what::parent_pipe, what::standard_error,
         what::parent_pipe},
        {"standard output closed", true, false, true, what::parent_pipe, what::closed, what::standard_error,
         what::parent_pipe},
        {"standard error closed", true, true, false, what::parent_pipe, what::parent_pipe, what::dev_null,
         what::dev_null},
        {"all three closed", false, false, false, what::dev_null, what::closed, what::dev_null, what::dev_null},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const report r = take_in_child(c.in_open, c.out_open, c.err_open);
        ASSERT_TRUE(r.taken);
        EXPECT_TRUE(r.private_above_two);
        EXPECT_EQ(r.input, c.input);
        EXPECT_EQ(r.frames, c.frames);
        EXPECT_EQ(r.fd0, what::dev_null);  // whatever a library reads there has ended
        EXPECT_EQ(r.fd1, c.fd1);
        EXPECT_EQ(r.fd2, c.fd2);
    }
}
