// Operating performance points (the standard operating-points-v2 binding):
// per device a table of frequency and voltage, built once from the tree and
// looked up by ceiling, floor or exact frequency.
#include <linux/cpufreq.h>
#include <linux/device.h>
#include <linux/of.h>
#include <linux/pm_opp.h>
#include <linux/slab.h>
#include <linux/spinlock.h>

// Builds one sorted frequency and voltage table per device from its device-tree node, then answers
// lookups by scanning it. A table is filled and sorted privately and only then added to the shared
// list, whose lock covers the list and not the table contents. Lookups hand out pointers straight
// into the table, which stay valid because a published table is neither changed nor freed. The
// same order feeds the cpufreq table, converted from Hz to kHz.
struct dev_pm_opp {
	unsigned long rate;     /* Hz */
	unsigned long u_volt;   /* uV */
	bool turbo;
};

namespace {

struct opp_table {
	struct device *dev;
	std::vector<dev_pm_opp> opps;  /* ascending rate; immutable once published */
};

// Taken with interrupts disabled, so a lookup from an interrupt cannot deadlock against a holder
// on the same CPU.
DEFINE_RAW_SPINLOCK(opp_tables_lock);
/* Never destroyed: tables live for the whole run. */
std::vector<opp_table *> &opp_tables()
{
	static auto *v = new std::vector<opp_table *>;
	return *v;
}

opp_table *find_table(struct device *dev)
{
	unsigned long flags;
	opp_table *found = nullptr;

	raw_spin_lock_irqsave(&opp_tables_lock, flags);
	for (opp_table *t : opp_tables()) {
		if (t->dev == dev) {
			found = t;
			break;
		}
	}
	raw_spin_unlock_irqrestore(&opp_tables_lock, flags);
	return found;
}

int parse_opp(struct device_node *np, dev_pm_opp *opp)
{
	u64 rate;
	u32 volt[3];

	if (of_property_read_u64(np, "opp-hz", &rate))
		return -EINVAL;
	// The property may hold a single voltage or a target, minimum and maximum triple; the first
	// cell is kept. Without the property the point is still accepted, with u_volt left at 0.
	int n = of_property_count_u32_elems(np, "opp-microvolt");
	if (n > 0 && !of_property_read_u32_array(np, "opp-microvolt", volt, min(n, 3)))
		opp->u_volt = volt[0];
	opp->rate = (unsigned long)rate;
	opp->turbo = of_property_read_bool(np, "turbo-mode");
	return 0;
}

} // namespace

int dev_pm_opp_of_add_table(struct device *dev)
{
	if (!dev || !dev->of_node)
		return -ENODEV;
	// Adding a device again succeeds and keeps the existing table.
	if (find_table(dev))
		return 0;
	struct device_node *np = of_parse_phandle(dev->of_node, "operating-points-v2", 0);
	if (!np)
		return -ENODEV;

	auto *t = new opp_table{dev, {}};
	struct device_node *child;
	for_each_child_of_node(np, child) {
		dev_pm_opp opp = {};
		// A child without a readable opp-hz is skipped; the rest of the table is still built.
		if (!parse_opp(child, &opp))
			t->opps.push_back(opp);
	}
	of_node_put(np);
	// The ceiling and floor searches stop at their first match, which is the nearest rate only in
	// ascending order.
	std::sort(t->opps.begin(), t->opps.end(),
		  [](const dev_pm_opp &a, const dev_pm_opp &b) { return a.rate < b.rate; });
	// An empty table is never published, so a table found later has at least one entry.
	if (t->opps.empty()) {
		delete t;
		return -ENODEV;
	}
	unsigned long flags;
	raw_spin_lock_irqsave(&opp_tables_lock, flags);
	opp_tables().push_back(t);
	raw_spin_unlock_irqrestore(&opp_tables_lock, flags);
	return 0;
}

struct dev_pm_opp *dev_pm_opp_find_freq_ceil(struct device *dev, unsigned long *freq)
{
	opp_table *t = dev ? find_table(dev) : nullptr;

	if (!t || !freq)
		return ERR_PTR(-ENODEV);
	// With rates of 500, 1000 and 1500 MHz, a request for 600 MHz returns the 1000 MHz entry and
	// writes that rate back. Above 1500 MHz the result is -ERANGE and *freq stays as it was.
	for (dev_pm_opp &opp : t->opps) {
		if (opp.rate >= *freq) {
			*freq = opp.rate;
			return &opp;
		}
	}
	return ERR_PTR(-ERANGE);
}

struct dev_pm_opp *dev_pm_opp_find_freq_floor(struct device *dev, unsigned long *freq)
{
	opp_table *t = dev ? find_table(dev) : nullptr;

	if (!t || !freq)
		return ERR_PTR(-ENODEV);
	// Walks from the fastest entry down, so 600 MHz in the same table gives 500 MHz.
	for (auto it = t->opps.rbegin(); it != t->opps.rend(); ++it) {
		if (it->rate <= *freq) {
			*freq = it->rate;
			return &*it;
		}
	}
	return ERR_PTR(-ERANGE);
}

struct dev_pm_opp *dev_pm_opp_find_freq_exact(struct device *dev, unsigned long freq, bool available)
{
	opp_table *t = dev ? find_table(dev) : nullptr;

	if (!t)
		return ERR_PTR(-ENODEV);
	for (dev_pm_opp &opp : t->opps)
		if (opp.rate == freq)
			return &opp;
	return ERR_PTR(-ERANGE);
}

unsigned long dev_pm_opp_get_voltage(struct dev_pm_opp *opp)
{
	if (IS_ERR_OR_NULL(opp))
		return 0;
	return opp->u_volt;
}

unsigned long dev_pm_opp_get_freq(struct dev_pm_opp *opp)
{
	if (IS_ERR_OR_NULL(opp))
		return 0;
	return opp->rate;
}

bool dev_pm_opp_is_turbo(struct dev_pm_opp *opp)
{
	return !IS_ERR_OR_NULL(opp) && opp->turbo;
}

// Nothing to release: lookups take no reference on the entry they return.
void dev_pm_opp_put(struct dev_pm_opp *opp)
{
}

int dev_pm_opp_get_opp_count(struct device *dev)
{
	opp_table *t = dev ? find_table(dev) : nullptr;

	return t ? (int)t->opps.size() : -ENODEV;
}

int dev_pm_opp_init_cpufreq_table(struct device *dev, struct cpufreq_frequency_table **table)
{
	opp_table *t = dev ? find_table(dev) : nullptr;

	if (!t)
		return -ENODEV;
	// One extra slot holds the end marker, and the zeroed memory leaves flags clear for entries
	// that are not turbo.
	auto *ft = (struct cpufreq_frequency_table *)kcalloc(t->opps.size() + 1, sizeof(struct cpufreq_frequency_table), GFP_KERNEL);
	if (!ft)
		return -ENOMEM;
	size_t i = 0;
	for (const dev_pm_opp &opp : t->opps) {
		ft[i].driver_data = (unsigned int)i;
		ft[i].frequency = (unsigned int)(opp.rate / 1000);
		if (opp.turbo)
			ft[i].flags = CPUFREQ_BOOST_FREQ;
		i++;
	}
	ft[i].driver_data = (unsigned int)i;
	ft[i].frequency = CPUFREQ_TABLE_END;
	*table = ft;
	return 0;
}

void dev_pm_opp_free_cpufreq_table(struct device *dev, struct cpufreq_frequency_table **table)
{
	// Clearing the caller's pointer makes a second call harmless, since kfree accepts NULL.
	kfree(*table);
	*table = NULL;
}
