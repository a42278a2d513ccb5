// The usage text as the user sees it, kept apart from the program's own copy.
#pragma once

#include <string>

// Holds the full help text as one string that tests compare byte for byte, so a changed blank or
// line break in the program's output makes them fail. It serves both as the whole output of the
// help command and as the tail after the message line of a usage error; its final newline belongs
// to the comparison. Being inline, it can be included by several sources.
inline const std::string kUsage =
    "ravlo-cli — Ravlo 桌面端命令行客户端\n"
    "\n"
    "用法:\n"
    "  ravlo-cli [--handshake <path>] [--json] [--timeout 60s] <命令> [参数...]\n"
    "\n"
    "命令:\n"
    "  status                                    应用状态与计数\n"
    "  hosts [--query <关键词>]                  列出资产（不返回任何凭据字段）\n"
    "  sessions                                  列出会话\n"
    "  open <hostID>                             打开会话\n"
    "  close <sessionID>                         关闭会话\n"
    "  exec <sessionID> [--] <命令...>           在 SSH 会话上执行一条后台命令\n"
    "  sftp ls <sessionID> <path>                列出远端目录\n"
    "  sftp read <sessionID> <path>              读取远端文本文件\n"
    "  sftp write <sessionID> <path> --expected-hash <hash> [--content <text> | --content-file <file>]\n"
    "                                            覆盖写入远端文本文件（哈希不匹配则冲突）\n"
    "  shell <sessionID> [--cols N] [--rows N]   打开远端交互式终端（独立 PTY，不影响 GUI 终端）\n"
    "  completion <bash|zsh|fish>                输出 shell 补全脚本（source 后生效）\n"
    "\n"
    "退出码:\n"
    "  0 成功 · 1 用法错误 · 2 连不上应用 · 3 握手文件缺失/损坏 · 4 鉴权失败 · 5 业务错误\n"
    "\n"
    "说明:\n"
    "  shell 的远端退出码会打印到 stderr，但命令本身仍以 0 退出（通道建立与关闭都成功）。\n";
