// The parent's pipes on descriptors of the helper's own. FreeRDP, WinPR and OpenSSL print on
// standard output at times (FreeRDP's parser does for a bracketed IPv6 address) and may read
// standard input (FreeRDP's parser prompts for a password there); none of that may touch the frame
// stream or the input records. So the helper keeps both pipes on descriptors that no library
// knows, and standard input reads as empty to everyone else while what is printed on standard
// output goes to standard error.
#pragma once

// Run first thing in main, before any library and any thread: copies standard input and output
// to descriptors above 2 that close on exec, then points descriptor 0 at /dev/null and descriptor 1
// at standard error (at /dev/null when standard error is closed too; a closed standard error is
// pointed at /dev/null as well). A standard input that is closed at start becomes an input that
// has ended; a closed standard output stays unusable, so the first frame record fails. False, with
// a log line, when a descriptor cannot be copied or set.
bool helper_take_parent_pipes() noexcept;

// The descriptor of the argument lines and input records: standard input itself until
// helper_take_parent_pipes has run.
int helper_input_fd() noexcept;

// The descriptor of the frame records: standard output itself until helper_take_parent_pipes has
// run.
int helper_frame_fd() noexcept;
