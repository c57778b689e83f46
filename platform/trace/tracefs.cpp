// SPDX-License-Identifier: GPL-2.0
/*
 * The tracer's files in tracefs (/sys/kernel/tracing), as the kernel's:
 *   trace                       the records in ftrace's text layout; opening
 *                               it for writing (not appending) clears them
 *   tracing_on                  1/0: whether records are kept
 *   available_events            "system:event" lines
 *   events/enable               0, 1 or X (mixed) over every event
 *   events/<system>/enable      the same over one system
 *   events/<system>/<event>/    enable, format, id, filter
 * Texts are made when the file is opened and read from that copy.
 *
 * Lock order: tracefs_lock -> events_lock.
 */
#include <map>
#include <mutex>
#include <linux/kernel.h>
#include <linux/fs.h>
#include <linux/tracefs.h>
#include <linux/uaccess.h>

#include "trace_internal.h"

namespace trace_internal {
namespace {

struct system_dir {
	struct dentry *dir = nullptr;
	int nr_events = 0;
};

struct tracefs_state {
	std::mutex lock; /* tracefs_lock */
	bool top_made = false;
	struct dentry *events = nullptr;
	std::map<std::string, system_dir> systems;
	std::map<const event *, struct dentry *> event_dirs;
};

tracefs_state &state()
{
	static tracefs_state *s = new tracefs_state;
	return *s;
}

/* A file whose text is made at open and read from that copy. */
int text_open(struct file *file, std::string text)
{
	file->private_data = new std::string(std::move(text));
	return 0;
}

ssize_t text_read(struct file *file, char __user *ubuf, size_t cnt, loff_t *ppos)
{
	const auto *text = (const std::string *)file->private_data;
	if (!text)
		return 0;
	return simple_read_from_buffer(ubuf, cnt, ppos, text->data(), text->size());
}

int text_release(struct inode *inode, struct file *file)
{
	delete (std::string *)file->private_data;
	file->private_data = nullptr;
	return 0;
}

/* "0", "1" (with an optional newline): -EINVAL for anything else, as the event enable files. */
int parse_bool01(const char __user *ubuf, size_t cnt, bool *on)
{
	unsigned long val;
	int ret = kstrtoul_from_user(ubuf, cnt, 10, &val);
	if (ret)
		return ret;
	if (val > 1)
		return -EINVAL;
	*on = val == 1;
	return 0;
}

/* 0, 1 or X over a set of events, as the kernel's system enable files read. */
std::string enable_state(const std::string *system)
{
	bool any_on = false, any_off = false;
	for (const event *ev : all_events()) {
		if (system && ev->system != *system)
			continue;
		(is_enabled(ev) ? any_on : any_off) = true;
	}
	return any_on && any_off ? "X\n" : any_on ? "1\n" : "0\n";
}

/* ---- trace ---- */

int trace_open(struct inode *inode, struct file *file)
{
	if ((file->f_mode & FMODE_WRITE) && !(file->f_flags & O_APPEND))
		clear_buffers();
	return text_open(file, (file->f_mode & FMODE_READ) ? trace_file_text() : std::string());
}

ssize_t trace_write(struct file *file, const char __user *ubuf, size_t cnt, loff_t *ppos)
{
	return cnt;
}

const struct file_operations trace_fops = {
	.llseek = default_llseek,
	.read = text_read,
	.write = trace_write,
	.open = trace_open,
	.release = text_release,
};

/* ---- tracing_on ---- */

int tracing_on_open(struct inode *inode, struct file *file)
{
	return text_open(file, tracing_on() ? "1\n" : "0\n");
}

ssize_t tracing_on_write(struct file *file, const char __user *ubuf, size_t cnt, loff_t *ppos)
{
	unsigned long val;
	int ret = kstrtoul_from_user(ubuf, cnt, 10, &val);
	if (ret)
		return ret;
	set_tracing_on(val != 0);
	*ppos += cnt;
	return cnt;
}

const struct file_operations tracing_on_fops = {
	.llseek = default_llseek,
	.read = text_read,
	.write = tracing_on_write,
	.open = tracing_on_open,
	.release = text_release,
};

/* ---- available_events ---- */

int available_events_open(struct inode *inode, struct file *file)
{
	std::string text;
	for (const event *ev : all_events())
		text += ev->system + ":" + ev->call->name + "\n";
	return text_open(file, std::move(text));
}

const struct file_operations available_events_fops = {
	.llseek = default_llseek,
	.read = text_read,
	.open = available_events_open,
	.release = text_release,
};

/* ---- events/enable and events/<system>/enable (i_private: the system name, or NULL for all) ---- */

int system_enable_open(struct inode *inode, struct file *file)
{
	return text_open(file, enable_state((const std::string *)inode->i_private));
}

ssize_t system_enable_write(struct file *file, const char __user *ubuf, size_t cnt, loff_t *ppos)
{
	bool on;
	int ret = parse_bool01(ubuf, cnt, &on);
	if (ret)
		return ret;
	const auto *system = (const std::string *)file_inode(file)->i_private;
	for (event *ev : all_events()) {
		if (system && ev->system != *system)
			continue;
		if ((ret = set_enabled(ev, on)))
			return ret;
	}
	*ppos += cnt;
	return cnt;
}

const struct file_operations system_enable_fops = {
	.llseek = default_llseek,
	.read = text_read,
	.write = system_enable_write,
	.open = system_enable_open,
	.release = text_release,
};

/* ---- events/<system>/<event>/{enable,format,id,filter} (i_private: the event) ---- */

int event_enable_open(struct inode *inode, struct file *file)
{
	return text_open(file, is_enabled((const event *)inode->i_private) ? "1\n" : "0\n");
}

ssize_t event_enable_write(struct file *file, const char __user *ubuf, size_t cnt, loff_t *ppos)
{
	bool on;
	int ret = parse_bool01(ubuf, cnt, &on);
	if (ret)
		return ret;
	if ((ret = set_enabled((event *)file_inode(file)->i_private, on)))
		return ret;
	*ppos += cnt;
	return cnt;
}

const struct file_operations event_enable_fops = {
	.llseek = default_llseek,
	.read = text_read,
	.write = event_enable_write,
	.open = event_enable_open,
	.release = text_release,
};

int format_open(struct inode *inode, struct file *file)
{
	return text_open(file, format_text((const event *)inode->i_private));
}

const struct file_operations format_fops = {
	.llseek = default_llseek,
	.read = text_read,
	.open = format_open,
	.release = text_release,
};

int id_open(struct inode *inode, struct file *file)
{
	char buf[16];
	scnprintf(buf, sizeof(buf), "%d\n", ((const event *)inode->i_private)->call->event.type);
	return text_open(file, buf);
}

const struct file_operations id_fops = {
	.llseek = default_llseek,
	.read = text_read,
	.open = id_open,
	.release = text_release,
};

/* Event filters: none is ever set; clearing ("0") is accepted, an expression is refused. */
int filter_open(struct inode *inode, struct file *file)
{
	return text_open(file, "none\n");
}

ssize_t filter_write(struct file *file, const char __user *ubuf, size_t cnt, loff_t *ppos)
{
	char buf[8] = {};
	if (cnt < sizeof(buf) && !copy_from_user(buf, ubuf, cnt) && (!strcmp(buf, "0") || !strcmp(buf, "0\n"))) {
		*ppos += cnt;
		return cnt;
	}
	pr_warn_once("trace: event filters are not supported\n");
	return -EINVAL;
}

const struct file_operations filter_fops = {
	.llseek = default_llseek,
	.read = text_read,
	.write = filter_write,
	.open = filter_open,
	.release = text_release,
};

/* The top-level files, once. Called with tracefs_lock held. */
void make_top_locked(tracefs_state &s)
{
	if (s.top_made || !tracefs_initialized())
		return;
	s.top_made = true;
	tracefs_create_file("trace", 0644, NULL, NULL, &trace_fops);
	tracefs_create_file("tracing_on", 0644, NULL, NULL, &tracing_on_fops);
	tracefs_create_file("available_events", 0444, NULL, NULL, &available_events_fops);
	s.events = tracefs_create_dir("events", NULL);
	if (s.events)
		tracefs_create_file("enable", 0644, s.events, NULL, &system_enable_fops);
}

/* The tracer's files exist from start-up, events or not. */
[[maybe_unused]] const int top_made = [] {
	tracefs_state &s = state();
	std::lock_guard guard(s.lock);
	make_top_locked(s);
	return 0;
}();

} // namespace

void tracefs_add_event(event *ev)
{
	tracefs_state &s = state();
	std::lock_guard guard(s.lock);
	make_top_locked(s);
	if (!s.events)
		return;
	auto it = s.systems.find(ev->system);
	if (it == s.systems.end()) {
		system_dir sd;
		sd.dir = tracefs_create_dir(ev->system.c_str(), s.events);
		if (!sd.dir)
			return;
		it = s.systems.emplace(ev->system, sd).first;
		/* The map's key lives as long as the directory: it names the system for its enable file. */
		tracefs_create_file("enable", 0644, sd.dir, (void *)&it->first, &system_enable_fops);
	}
	struct dentry *dir = tracefs_create_dir(ev->call->name, it->second.dir);
	if (!dir) {
		pr_warn("trace: could not create the tracefs directory of %s:%s\n", ev->system.c_str(),
			ev->call->name);
		return;
	}
	it->second.nr_events++;
	s.event_dirs[ev] = dir;
	tracefs_create_file("enable", 0644, dir, ev, &event_enable_fops);
	tracefs_create_file("format", 0444, dir, ev, &format_fops);
	tracefs_create_file("id", 0444, dir, ev, &id_fops);
	tracefs_create_file("filter", 0644, dir, ev, &filter_fops);
}

void tracefs_remove_event(event *ev)
{
	tracefs_state &s = state();
	std::lock_guard guard(s.lock);
	auto d = s.event_dirs.find(ev);
	if (d == s.event_dirs.end())
		return;
	tracefs_remove_recursive(d->second);
	s.event_dirs.erase(d);
	auto it = s.systems.find(ev->system);
	if (it != s.systems.end() && --it->second.nr_events == 0) {
		tracefs_remove_recursive(it->second.dir);
		s.systems.erase(it);
	}
}

} // namespace trace_internal
