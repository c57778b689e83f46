// Script parsing for the quarna8 shell.
#include "shell.h"

namespace q8shell {

namespace {

// Words of one command; quotes group, a bare '>' (or ">PATH") redirects.
bool split_words(const std::string &line, command *out)
{
	std::string word;
	// in_word is kept apart from word so that '' still yields an empty argument.
	bool in_word = false, redirect_next = false;
	char quote = 0;

	auto flush = [&]() {
		if (!in_word)
			return;
		// The word after '>' becomes the target and stays out of argv. With several redirects the
		// last one wins.
		if (redirect_next) {
			out->redirect = word;
			redirect_next = false;
		} else {
			out->argv.push_back(word);
		}
		word.clear();
		in_word = false;
	};

	for (size_t i = 0; i < line.size(); i++) {
		char c = line[i];
		if (quote) {
			if (c == quote)
				quote = 0;
			else
				word += c;
			continue;
		}
		if (c == '\'' || c == '"') {
			quote = c;
			in_word = true;
			continue;
		}
		if (c == '\\' && i + 1 < line.size()) {
			word += line[++i];
			in_word = true;
			continue;
		}
		if (c == ' ' || c == '\t') {
			flush();
			continue;
		}
		// Ends the current word even without a space: "cat a>b" gives the arguments cat and a,
		// with b as target.
		if (c == '>') {
			flush();
			redirect_next = true;
			continue;
		}
		word += c;
		in_word = true;
	}
	flush();
	// Fails on a quote left open or a '>' with no word after it.
	return quote == 0 && !redirect_next;
}

} // namespace

std::vector<command> parse_script(const std::string &script)
{
	std::vector<command> cmds;
	std::string cur;
	char quote = 0;

	auto finish = [&]() {
		size_t b = cur.find_first_not_of(" \t\r");
		if (b == std::string::npos) {
			cur.clear();
			return;
		}
		size_t e = cur.find_last_not_of(" \t\r");
		command c;
		c.text = cur.substr(b, e - b + 1);
		if (!split_words(c.text, &c)) {
			// The bad command keeps its place and its text in the list, so the indexes of later
			// commands don't shift.
			c.argv = {"__syntax_error__"};
		}
		if (!c.argv.empty() || !c.redirect.empty())
			cmds.push_back(c);
		cur.clear();
	};

	for (size_t i = 0; i < script.size(); i++) {
		char c = script[i];
		if (quote) {
			// Quote marks stay in the text because split_words needs them later; here they only
			// stop ';', '#' and newlines from splitting.
			cur += c;
			if (c == quote)
				quote = 0;
			continue;
		}
		if (c == '\'' || c == '"') {
			quote = c;
			cur += c;
			continue;
		}
		// Only a '#' at the start or after a blank opens a comment, so "a#b" stays one word.
		if (c == '#' && (cur.empty() || cur.back() == ' ' || cur.back() == '\t')) {
			while (i < script.size() && script[i] != '\n')
				i++;
			// The newline is swallowed with the comment, so the command before it must be finished
			// here.
			finish();
			continue;
		}
		if (c == ';' || c == '\n') {
			finish();
			continue;
		}
		cur += c;
	}
	finish();
	return cmds;
}

} // namespace q8shell
