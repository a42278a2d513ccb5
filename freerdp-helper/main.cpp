// ravlo-freerdp-helper: one headless RDP session driven through standard input, output and error.
#include "args.h"
#include "callbacks.h"
#include "clipboard.h"
#include "display_control.h"
#include "event_loop.h"
#include "exit_report.h"
#include "helper_context.h"
#include "output.h"
#include "parent_pipes.h"
#include "session_status.h"
#include "watchdog.h"

#include <freerdp/client.h>
#include <freerdp/freerdp.h>
#include <winpr/synch.h>
#include <winpr/sysinfo.h>
#include <winpr/thread.h>
#include <winpr/wlog.h>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {

struct watchdog_thread {
    HANDLE handle = nullptr;

    // Started before the argument lines are read, so that an orphan never waits for them;
    // the client context is attached once it exists.
    void start() {
        helper_watchdog_stop.exchange(0);
        handle = CreateThread(nullptr, 0, helper_watchdog_main, nullptr, 0, nullptr);
        if (!handle) helper_line("FreeRDP helper 看门狗线程创建失败，孤儿回收只依赖主循环\n");
    }

    // Stops the watchdog and waits for it; a watchdog that cannot be joined ends the process
    // at once with the status of the running sequence.
    void join(int status) {
        if (!handle) return;
        helper_watchdog_stop.exchange(1);
        if (WaitForSingleObject(handle, INFINITE) != WAIT_OBJECT_0) {
            helper_line("FreeRDP helper 看门狗线程未能退出，安全结束进程\n");
            fflush(nullptr);
            _exit(status);
        }
        CloseHandle(handle);
        handle = nullptr;
    }

};

int finish(watchdog_thread& watchdog, rdpContext* context, int status) {
    watchdog.join(status);
    if (context) freerdp_client_context_free(context);
    return status;
}

int run_client() {
    if (!helper_route_logging_to_stderr()) return 1;

    watchdog_thread watchdog;
    watchdog.start();

    char** argv = nullptr;
    int argc = 0;
    const int listed = helper_read_argument_list(helper_input_fd(), &argv, &argc);
    if (listed == HELPER_ARGS_ABANDONED) {
        // The parent went while the lines were coming (the reason is recorded).
        helper_report_exit();
        return finish(watchdog, nullptr, 0);
    }
    if (listed != 0) return finish(watchdog, nullptr, HELPER_ARGS_OUT_OF_MEMORY);

    RDP_CLIENT_ENTRY_POINTS entry{};
    entry.Size = sizeof(entry);
    entry.Version = RDP_CLIENT_INTERFACE_VERSION;
    entry.ContextSize = sizeof(helper_context);
    entry.ClientNew = helper_client_new;
    rdpContext* context = freerdp_client_context_new(&entry);
    if (!context) {
        helper_free_argument_list(argv, argc);
        // FreeRDP's settings need the home folder; WinPR only warns that it has none.
        const char* home = getenv("HOME");
        helper_line("FreeRDP helper 无法创建 FreeRDP 客户端上下文%s\n",
                    home && *home ? "" : "（环境中没有 HOME）");
        return finish(watchdog, nullptr, 3);
    }
    auto* ctx = reinterpret_cast<helper_context*>(context);
    helper_watchdog_attach(context);
    if (helper_recorded_exit_reason()) {
        // The watchdog fired before it had a connection to abort.
        helper_free_argument_list(argv, argc);
        helper_report_exit();
        return finish(watchdog, context, 0);
    }

    int parsed = 0;
    const bool logging = helper_parse_argument_list(context->settings, argc, argv, &parsed);
    helper_free_argument_list(argv, argc);
    if (!logging) return finish(watchdog, context, 1);  // as when the log output cannot be set up
    if (parsed != 0) {
        // The argument lines carry credentials: only the parser's result is logged.
        helper_line("FreeRDP helper 参数解析失败: %d\n", parsed);
        return finish(watchdog, context, 4);
    }

    helper_dynres_intake(ctx);
    helper_clipboard_mode_intake(ctx);

    if (!freerdp_connect(context->instance)) {
        const int status = helper_connect_failure_status(freerdp_get_last_error(context));
        return finish(watchdog, context, status);
    }

    HANDLE stdin_event = CreateFileDescriptorEventA(nullptr, FALSE, FALSE, helper_input_fd(), WINPR_FD_READ);
    if (!stdin_event) {
        helper_record_exit_reason("stdin-error");
        freerdp_disconnect(context->instance);
        helper_report_exit();
        return finish(watchdog, context, 1);
    }

    helper_clipboard_missing_channel_check(ctx);
    const uint64_t now = winpr_GetTickCount64();
    helper_no_frames_grace(ctx, now);
    if (!freerdp_shall_disconnect_context(context)) helper_run_main_loop(ctx, stdin_event, now);

    CloseHandle(stdin_event);
    freerdp_disconnect(context->instance);
    helper_report_exit();
    return finish(watchdog, context, ctx->no_frames_fallback ? HELPER_EXIT_NO_FRAMES : 0);
}

}  // namespace

int main() {
    // Before anything else: no library may ever see the parent's pipes.
    if (!helper_take_parent_pipes()) return 1;
    // The streams that the libraries use: unbuffered, so whatever they print reaches standard
    // error at once, in order with the helper's own lines.
    setvbuf(stdin, nullptr, _IONBF, 0);
    setvbuf(stdout, nullptr, _IONBF, 0);
    helper_note_parent();
    return run_client();
}
