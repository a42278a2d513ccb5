/*
 * Holds the command-line help as one compile-time string and hands it out either as a view or
 * straight to a writer.
 */
#include "entry.h"

namespace ravlo {
namespace {

// Descriptions start after 44 display columns, a Chinese character counting two.
constexpr std::string_view kUsage = R"USAGE(
ravlo-cli — Ravlo 桌面端命令行客户端

用法:
  ravlo-cli [--handshake <path>] [--json] [--timeout 60s] <命令> [参数...]

命令:
  status                                    应用状态与计数
  hosts [--query <关键词>]                  列出资产（不返回任何凭据字段）
  sessions                                  列出会话
  open <hostID>                             打开会话
  close <sessionID>                         关闭会话
  exec <sessionID> [--] <命令...>           在 SSH 会话上执行一条后台命令
  sftp ls <sessionID> <path>                列出远端目录
  sftp read <sessionID> <path>              读取远端文本文件
  sftp write <sessionID> <path> --expected-hash <hash> [--content <text> | --content-file <file>]
                                            覆盖写入远端文本文件（哈希不匹配则冲突）
  shell <sessionID> [--cols N] [--rows N]   打开远端交互式终端（独立 PTY，不影响 GUI 终端）
  completion <bash|zsh|fish>                输出 shell 补全脚本（source 后生效）

退出码:
  0 成功 · 1 用法错误 · 2 连不上应用 · 3 握手文件缺失/损坏 · 4 鉴权失败 · 5 业务错误

说明:
  shell 的远端退出码会打印到 stderr，但命令本身仍以 0 退出（通道建立与关闭都成功）。
)USAGE";

}  // namespace

// The raw literal begins with the line break that follows its opening delimiter; dropping that one
// character makes the output start with the program's title line. The view points into static
// storage, so it stays valid for the whole run.
std::string_view usageText() { return kUsage.substr(1); }

// A failed write comes back with the "write output" context that writeOutput adds.
errs::error printUsage(writer& out) { return writeOutput(out, usageText()); }

}  // namespace ravlo
