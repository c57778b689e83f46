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

} // namespace q8shell
