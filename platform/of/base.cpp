// The device-tree core: node storage, tree walks, lookups and matching with
// the kernel's drivers/of/base.c semantics (name comparisons ignore case,
// compatible matches score by position, walks drop the reference of "from").
#include <cctype>
#include <deque>
#include <string>
#include <strings.h>
#include "of_private.h"
#include <linux/export.h>
#include <linux/of.h>

// Holds the device tree and answers queries on it. new_node() and add_property() build it, then
// finish_tree() must run once to set these three pointers, the phandles and the CPU list, on which
// the lookups rely. After that the functions here only read the tree. Lookups go by path, by
// scanning nodes in depth-first order, or by a match score from device_is_compatible(), and the
// CPU functions index the list that finish_tree() collected.
struct device_node *of_root;
struct device_node *of_chosen;
struct device_node *of_aliases;

namespace of_core {
namespace {

// A node together with the memory its pointers refer to. The strings and properties are addressed
// from node, so a node_storage must not be copied or moved once it is filled.
struct node_storage {
	struct device_node node {};
	std::string name, full_name;
	std::deque<struct property> props;
	std::deque<std::string> prop_names;
	std::deque<std::vector<char>> prop_values;
	struct property *last_prop = nullptr;
	struct device_node *last_child = nullptr;
};

// A deque, because growing it at the end leaves existing elements in place; with a vector, each
// parent, child and sibling pointer could dangle after a reallocation.
std::deque<node_storage> g_nodes;
std::vector<struct device_node *> g_cpus;

// Steps back from the embedded node to its container, so it is valid only for nodes made by
// new_node().
node_storage *storage_of(const struct device_node *np)
{
	return (node_storage *)((char *)np - offsetof(node_storage, node));
}

} // namespace

struct device_node *new_node(struct device_node *parent, const char *full_name)
{
	node_storage &s = g_nodes.emplace_back();
	s.full_name = full_name;
	// "cpu@0" gives the name "cpu"; without an '@', find() returns npos and substr() takes the
	// whole string.
	s.name = s.full_name.substr(0, s.full_name.find('@'));
	s.node.full_name = s.full_name.c_str();
	s.node.name = s.name.c_str();
	// A placeholder rather than NULL, so type comparisons need no null check.
	s.node.type = "<NULL>";
	s.node.parent = parent;
	if (parent) {
		node_storage *ps = storage_of(parent);
		// last_child makes appending constant time and keeps siblings in creation order, which the
		// tree walks then follow.
		if (ps->last_child)
			ps->last_child->sibling = &s.node;
		else
			parent->child = &s.node;
		ps->last_child = &s.node;
	}
	return &s.node;
}

struct property *add_property(struct device_node *np, const char *name, const void *value, int len)
{
	node_storage *s = storage_of(np);
	std::string &n = s->prop_names.emplace_back(name);
	std::vector<char> &v = s->prop_values.emplace_back((const char *)value, (const char *)value + len);
	v.push_back('\0'); /* a trailing NUL past the length, never counted */
	struct property &p = s->props.emplace_back();
	p.name = n.data();
	p.length = len;
	// data() is read only after the push_back above, which may move the buffer.
	p.value = len ? v.data() : nullptr;
	if (s->last_prop)
		s->last_prop->next = &p;
	else
		np->properties = &p;
	s->last_prop = &p;
	return &p;
}

/* Resolves names, types and phandles once every node exists. */
void finish_tree()
{
	// The first node created is taken as the root, so the builder has to create it before any
	// other.
	of_root = g_nodes.empty() ? nullptr : &g_nodes.front().node;
	for (node_storage &s : g_nodes) {
		struct device_node *np = &s.node;
		// A "name" property overrides the name derived from the node's full name. The pointer
		// refers to the stored property bytes, not to a copy.
		const char *name = (const char *)of_get_property(np, "name", nullptr);
		if (name)
			np->name = name;
		const char *type = (const char *)of_get_property(np, "device_type", nullptr);
		if (type)
			np->type = type;
		int len = 0;
		const __be32 *ph = (const __be32 *)of_get_property(np, "phandle", &len);
		if (!ph)
			ph = (const __be32 *)of_get_property(np, "linux,phandle", &len);
		// Only a 4-byte value is accepted. Otherwise the phandle stays 0, which
		// of_find_node_by_phandle() treats as no phandle.
		if (ph && len == 4)
			np->phandle = of_read_number(ph, 1);
	}
	// Path lookups start at of_root, so it has to be set first. These paths are absolute and do
	// not need of_aliases, which is still to be filled.
	of_chosen = of_find_node_by_path("/chosen");
	if (!of_chosen)
		of_chosen = of_find_node_by_path("/chosen@0");
	of_aliases = of_find_node_by_path("/aliases");
	g_cpus.clear();
	struct device_node *cpus = of_find_node_by_path("/cpus");
	struct device_node *np;
	if (cpus) {
		// Position in this list serves as the CPU number in the functions below. The test needs
		// the types that the loop above resolved.
		for_each_child_of_node(cpus, np)
			if (!strcmp(np->type, "cpu"))
				g_cpus.push_back(np);
	}
}

const std::vector<struct device_node *> &cpu_nodes()
{
	return g_cpus;
}

} // namespace of_core

struct device_node *of_node_get(struct device_node *node)
{
	// Nodes are not counted: they stay in g_nodes, so get and put have nothing to do.
	return node;
}

void of_node_put(struct device_node *node)
{
}

bool of_node_name_eq(const struct device_node *np, const char *name)
{
	if (!np || !name)
		return false;
	const char *node_name = np->full_name;
	if (!strcmp(node_name, "/"))
		node_name = "";
	// Compares only the part before '@', and here case matters: "cpu@0" equals "cpu" but neither
	// "cp" nor "CPU". The root counts as having an empty name.
	size_t len = strchrnul(node_name, '@') - node_name;
	return strlen(name) == len && strncmp(node_name, name, len) == 0;
}

bool of_node_name_prefix(const struct device_node *np, const char *prefix)
{
	if (!np || !prefix)
		return false;
	return strncmp(np->full_name, prefix, strlen(prefix)) == 0;
}

/* Depth-first successor, the kernel's allnodes order. */
struct device_node *of_find_all_nodes(struct device_node *prev)
{
	struct device_node *np;
	if (!prev)
		return of_root;
	if (prev->child)
		return prev->child;
	// With no child to enter, climb until some ancestor, or prev itself, has a sibling. If the
	// root has children a and b, and a has a1, the successor of a1 is b; after b the climb passes
	// the root and gives NULL.
	for (np = prev; np; np = np->parent)
		if (np->sibling)
			return np->sibling;
	return NULL;
}

struct device_node *of_get_parent(const struct device_node *node)
{
	return node ? node->parent : NULL;
}

struct device_node *of_get_next_parent(struct device_node *node)
{
	return node ? node->parent : NULL;
}

struct device_node *of_get_next_child(const struct device_node *node, struct device_node *prev)
{
	if (!node)
		return NULL;
	// prev must be a child of node, as its sibling link is followed without checking the parent.
	return prev ? prev->sibling : node->child;
}

struct device_node *of_get_next_available_child(const struct device_node *node, struct device_node *prev)
{
	struct device_node *next = of_get_next_child(node, prev);
	while (next && !of_device_is_available(next))
		next = next->sibling;
	return next;
}

struct device_node *of_get_child_by_name(const struct device_node *node, const char *name)
{
	struct device_node *child;
	// Unit addresses are ignored, so asking for "port" returns the first of "port@0" and "port@1".
	for_each_child_of_node(node, child)
		if (of_node_name_eq(child, name))
			return child;
	return NULL;
}

struct device_node *of_get_compatible_child(const struct device_node *parent, const char *compatible)
{
	struct device_node *child;
	for_each_child_of_node(parent, child)
		if (of_device_is_compatible(child, compatible))
			return child;
	return NULL;
}

int of_get_child_count(const struct device_node *np)
{
	struct device_node *child;
	int num = 0;
	for_each_child_of_node(np, child)
		num++;
	return num;
}

int of_get_available_child_count(const struct device_node *np)
{
	struct device_node *child;
	int num = 0;
	for_each_available_child_of_node(np, child)
		num++;
	return num;
}

static struct device_node *find_child_component(struct device_node *parent, const char *path, size_t len)
{
	struct device_node *child;
	for_each_child_of_node(parent, child) {
		const char *name = child->full_name;
		// The whole component has to match, unit address included. path is not terminated after
		// the component, hence the explicit length.
		if (strlen(name) == len && strncmp(path, name, len) == 0)
			return child;
	}
	return NULL;
}

static struct device_node *find_by_path_from(struct device_node *np, const char *path)
{
	// Each round consumes one slash and one component: "/cpus/cpu@0:x" takes 4 characters, then 5,
	// and stops at the colon. A trailing slash is accepted, an empty component as in "//" gives
	// NULL, and an unknown child makes np NULL and ends the loop.
	while (np && *path == '/') {
		path++;
		if (!*path)
			break;
		size_t len = strcspn(path, "/:");
		if (!len)
			return NULL;
		np = find_child_component(np, path, len);
		path += len;
		if (*path == ':')
			break;
	}
	return np;
}

/* Paths are absolute ("/cpus/cpu@0") or start with an alias ("serial0/..."); ":opts" ends them. */
struct device_node *of_find_node_opts_by_path(const char *path, const char **opts)
{
	if (!path)
		return NULL;
	const char *sep = strchr(path, ':');
	// opts points into the caller's path string. It is set before the lookup, so it is valid even
	// if no node is found.
	if (opts)
		*opts = sep ? sep + 1 : NULL;
	if (!strcmp(path, "/"))
		return of_root;
	if (*path != '/') {
		if (!of_aliases)
			return NULL;
		size_t len = strcspn(path, "/:");
		struct property *pp;
		for_each_property_of_node(of_aliases, pp) {
			// The alias name must match in full. For "serial0/x" the length is 7, the alias value
			// is looked up as a path, and the remaining "/x" is walked from the node it names.
			if (strlen(pp->name) == len && !strncmp(pp->name, path, len) && pp->value) {
				struct device_node *np = of_find_node_by_path((const char *)pp->value);
				return np ? find_by_path_from(np, path + len) : NULL;
			}
		}
		return NULL;
	}
	return find_by_path_from(of_root, path);
}

struct device_node *of_find_node_by_path(const char *path)
{
	return of_find_node_opts_by_path(path, NULL);
}

struct device_node *of_find_node_by_name(struct device_node *from, const char *name)
{
	struct device_node *np;
	// The scan starts at the node after from, or at the root when from is NULL, so passing the
	// last result back finds the next match. np is NULL when the scan runs out.
	for_each_of_allnodes_from(from, np)
		if (np->name && name && strcasecmp(np->name, name) == 0)
			break;
	of_node_put(from);
	return np;
}

struct device_node *of_find_node_by_type(struct device_node *from, const char *type)
{
	struct device_node *np;
	// Ignores case, unlike the strict type comparison in device_is_compatible().
	for_each_of_allnodes_from(from, np)
		if (type && strcasecmp(np->type, type) == 0)
			break;
	of_node_put(from);
	return np;
}

struct device_node *of_find_node_with_property(struct device_node *from, const char *prop_name)
{
	struct device_node *np;
	for_each_of_allnodes_from(from, np)
		if (of_find_property(np, prop_name, NULL))
			break;
	of_node_put(from);
	return np;
}

struct device_node *of_find_node_by_phandle(phandle handle)
{
	struct device_node *np;
	if (!handle)
		return NULL;
	for_each_of_allnodes(np)
		if (np->phandle == handle)
			return np;
	return NULL;
}

/*
 * The kernel's __of_device_is_compatible(): a compatible match scores by its
 * position in the node's list (earlier is better), then type and name add.
 */
static int device_is_compatible(const struct device_node *device, const char *compat, const char *type,
				const char *name)
{
	int index = 0, score = 0;
	if (!device)
		return 0;
	if (compat && compat[0]) {
		struct property *prop = of_find_property(device, "compatible", NULL);
		for (const char *cp = of_prop_next_string(prop, NULL); cp; cp = of_prop_next_string(prop, cp), index++) {
			if (strcasecmp(cp, compat) == 0) {
				// INT_MAX / 2 is 1073741823, so the first string scores that and the second
				// 1073741819. The step of 4 exceeds the 3 points that type and name can add
				// together, so they never outweigh a better position.
				score = INT_MAX / 2 - (index << 2);
				break;
			}
		}
		// A requested compatible string is mandatory: without it, a matching type or name does not
		// help.
		if (!score)
			return 0;
	}
	// NULL or an empty string means the criterion is not asked for; one that is asked for must
	// match.
	if (type && type[0]) {
		if (strcmp(device->type, type) != 0)
			return 0;
		score += 2;
	}
	if (name && name[0]) {
		if (!of_node_name_eq(device, name))
			return 0;
		score++;
	}
	return score;
}

int of_device_is_compatible(const struct device_node *device, const char *compat)
{
	return device_is_compatible(device, compat, NULL, NULL);
}

int of_device_compatible_match(struct device_node *device, const char *const *compat)
{
	int score = 0;
	if (!compat)
		return 0;
	for (; *compat; compat++) {
		int tmp = of_device_is_compatible(device, *compat);
		// Keeps the best score over the NULL-terminated list, whatever the order of its entries.
		if (tmp > score)
			score = tmp;
	}
	return score;
}

int of_machine_is_compatible(const char *compat)
{
	return of_device_is_compatible(of_root, compat);
}

/* Absent "status", "okay" and "ok" are available; anything else is not. */
bool of_device_is_available(const struct device_node *device)
{
	int statlen = 0;
	if (!device)
		return false;
	const char *status = (const char *)of_get_property(device, "status", &statlen);
	if (!status)
		return true;
	if (statlen > 0)
		return !strcmp(status, "okay") || !strcmp(status, "ok");
	return false;
}

struct device_node *of_find_compatible_node(struct device_node *from, const char *type, const char *compat)
{
	struct device_node *np;
	for_each_of_allnodes_from(from, np)
		if (device_is_compatible(np, compat, type, NULL))
			break;
	of_node_put(from);
	return np;
}

static const struct of_device_id *match_node(const struct of_device_id *matches, const struct device_node *node)
{
	const struct of_device_id *best_match = NULL;
	int best_score = 0;
	if (!matches)
		return NULL;
	// The table ends at an entry whose name, type and compatible are all empty; without that entry
	// the loop would run past the array.
	for (; matches->name[0] || matches->type[0] || matches->compatible[0]; matches++) {
		int score = device_is_compatible(node, matches->compatible, matches->type, matches->name);
		// Strictly greater, so the earlier table entry wins a tie.
		if (score > best_score) {
			best_match = matches;
			best_score = score;
		}
	}
	return best_match;
}

const struct of_device_id *of_match_node(const struct of_device_id *matches, const struct device_node *node)
{
	return match_node(matches, node);
}

struct device_node *of_find_matching_node_and_match(struct device_node *from, const struct of_device_id *matches,
						    const struct of_device_id **match)
{
	struct device_node *np;
	const struct of_device_id *m = NULL;
	if (match)
		*match = NULL;
	for_each_of_allnodes_from(from, np) {
		m = match_node(matches, np);
		if (m) {
			if (match)
				*match = m;
			break;
		}
	}
	of_node_put(from);
	return np;
}

/* "<stem><id>" aliases pointing at @np, like of_alias_get_id(). */
int of_alias_get_id(struct device_node *np, const char *stem)
{
	struct property *pp;
	if (!of_aliases || !np || !stem)
		return -ENODEV;
	size_t stem_len = strlen(stem);
	for_each_property_of_node(of_aliases, pp) {
		// The order of the tests matters: only after the stem has matched is name[stem_len] known
		// to lie within the string. The digit must follow directly, so with stem "serial",
		// "serial1" qualifies and "serial-a" does not.
		if (strncmp(pp->name, stem, stem_len) || !isdigit((unsigned char)pp->name[stem_len]) || !pp->value)
			continue;
		// The first alias that resolves to np decides, and "serial10" yields 10.
		if (of_find_node_by_path((const char *)pp->value) == np)
			return atoi(pp->name + stem_len);
	}
	return -ENODEV;
}

struct device_node *of_get_next_cpu_node(struct device_node *prev)
{
	const auto &cpus = of_core::cpu_nodes();
	if (!prev)
		return cpus.empty() ? NULL : cpus.front();
	// Stops one short of the end, so the last CPU, like a node not in the list, gives NULL.
	// Writing i + 1 also avoids the wrap of size() - 1 on an empty list.
	for (size_t i = 0; i + 1 < cpus.size(); i++)
		if (cpus[i] == prev)
			return cpus[i + 1];
	return NULL;
}

struct device_node *of_get_cpu_node(int cpu, unsigned int *thread)
{
	const auto &cpus = of_core::cpu_nodes();
	// The sign is tested before the cast, which would turn a negative number into a huge index.
	if (cpu < 0 || (size_t)cpu >= cpus.size())
		return NULL;
	if (thread)
		*thread = 0;
	return cpus[cpu];
}

struct device_node *of_cpu_device_node_get(int cpu)
{
	return of_get_cpu_node(cpu, NULL);
}

int of_cpu_node_to_id(struct device_node *np)
{
	const auto &cpus = of_core::cpu_nodes();
	// The inverse of of_get_cpu_node(): a node's position in the list is its CPU number.
	for (size_t i = 0; i < cpus.size(); i++)
		if (cpus[i] == np)
			return (int)i;
	return -ENODEV;
}

EXPORT_SYMBOL(of_root);
EXPORT_SYMBOL(of_chosen);
EXPORT_SYMBOL(of_node_get);
EXPORT_SYMBOL(of_node_put);
EXPORT_SYMBOL(of_node_name_eq);
EXPORT_SYMBOL(of_node_name_prefix);
EXPORT_SYMBOL(of_find_all_nodes);
EXPORT_SYMBOL(of_get_parent);
EXPORT_SYMBOL(of_get_next_parent);
EXPORT_SYMBOL(of_get_next_child);
EXPORT_SYMBOL(of_get_next_available_child);
EXPORT_SYMBOL(of_get_child_by_name);
EXPORT_SYMBOL(of_get_compatible_child);
EXPORT_SYMBOL(of_get_child_count);
EXPORT_SYMBOL(of_get_available_child_count);
EXPORT_SYMBOL(of_find_node_opts_by_path);
EXPORT_SYMBOL(of_find_node_by_path);
EXPORT_SYMBOL(of_find_node_by_name);
EXPORT_SYMBOL(of_find_node_by_type);
EXPORT_SYMBOL(of_find_node_with_property);
EXPORT_SYMBOL(of_find_node_by_phandle);
EXPORT_SYMBOL(of_device_is_compatible);
EXPORT_SYMBOL(of_device_compatible_match);
EXPORT_SYMBOL(of_machine_is_compatible);
EXPORT_SYMBOL(of_device_is_available);
EXPORT_SYMBOL(of_find_compatible_node);
EXPORT_SYMBOL(of_match_node);
EXPORT_SYMBOL(of_find_matching_node_and_match);
EXPORT_SYMBOL_GPL(of_alias_get_id);
EXPORT_SYMBOL(of_get_next_cpu_node);
EXPORT_SYMBOL(of_get_cpu_node);
EXPORT_SYMBOL(of_cpu_device_node_get);
EXPORT_SYMBOL(of_cpu_node_to_id);
