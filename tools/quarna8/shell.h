// The quarna8 shell: commands that read and drive the booted phone.
#pragma once
#include <string>
#include <vector>

namespace q8shell {

struct command {
	std::vector<std::string> argv;
	std::string redirect;   // target of "> PATH", empty when none
	std::string text;       // the command as written, for messages
};

// Splits a script into commands: one per line or per ';', '#' starts a
// comment, single and double quotes group words, "> PATH" redirects.
std::vector<command> parse_script(const std::string &script);

// Runs one command; returns 0 on success, non-zero when it failed.
// Sets *stop when the command ends the session (exit).
int run_command(const command &cmd, bool *stop, int *exit_status);

// True when path is written "host:PATH"; *host_path gets PATH.
bool is_host(const std::string &path, std::string *host_path);
// Prints "cmd: path: strerror(-err)" and returns 1 (a failed command).
int report(const std::string &cmd, const std::string &path, int err);

// Files (cmd_fs.cpp): any path of the phone (volumes and the node trees
// alike) is opened through its VFS; "host:PATH" is a host file.
int phone_read(const std::string &path, std::string *out);
long phone_write(const std::string &path, const std::string &data);
int read_any(const std::string &path, std::string *out);
long write_any(const std::string &path, const std::string &data);
// Is path on a mounted volume (not on a node tree).
bool on_volume(const std::string &path);
// ls of one path through the VFS: a directory's entries, or the file itself.
int list_path(const std::string &path, bool longfmt, bool heading);

// Commands kept in their own files register themselves at start-up:
//   static q8shell::command_registration reg("run", cmd_run, "run FILE ...: ...", "");
// help is the command's one line in `help`; options, when not null, are the
// single-letter options it takes (a letter followed by ':' takes a value), and
// any other "-x" word is refused before the command runs, as a shell does.
using command_fn = int (*)(const command &);
struct command_registration {
	command_registration(const char *name, command_fn fn, const char *help = nullptr,
			     const char *options = nullptr);
};

} // namespace q8shell
