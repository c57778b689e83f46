// SPDX-License-Identifier: GPL-2.0
/*
 * The I2C core (drivers/i2c/i2c-core-base.c and i2c-core-of.c): the "i2c"
 * bus with adapters and clients on it, clients made from an adapter node's
 * available children when the adapter is added, the bus's match (device
 * tree, then the id table by client name) and probe (the id found by name,
 * NULL when only the tree matched), and transfers under the adapter's bus
 * lock with retries on -EAGAIN, like __i2c_transfer.
 *
 * Lock order: core_lock (the adapter numbers) is a leaf; an adapter's
 * bus_lock is held only across its algorithm's master_xfer.
 */
#include <mutex>
#include <set>
#include <linux/i2c.h>
#include <linux/init.h>
#include <linux/jiffies.h>
#include <linux/of.h>
#include <linux/of_device.h>
#include <linux/printk.h>
#include <linux/slab.h>
#include <linux/string.h>

namespace {

// Registers I2C adapters, creates client devices from their child nodes, binds clients to drivers
// and passes messages to the adapter's algorithm. An adapter reserves a number in used_numbers,
// then i2c_register_adapter adds its device and creates the clients; a failure gives the number
// back. Removal goes the other way: clients, then the adapter device, then the number. i2c_init
// must have registered the bus and set first_dynamic_bus_num before adapters are added.
// i2c_master_send and i2c_master_recv wrap one message in i2c_transfer, which takes the bus lock
// around __i2c_transfer.
std::mutex core_lock;
std::set<int> &used_numbers()
{
	static auto *s = new std::set<int>;
	return *s;
}
int first_dynamic_bus_num;

// Adapters and clients share one bus, so the address of these type objects is what tells them
// apart; the i2c_verify functions compare it before casting the device.
const struct device_type i2c_adapter_type = {.name = "i2c_adapter"};
const struct device_type i2c_client_type = {.name = "i2c_client"};

/* The adapter's device is released by its owner (i2c_del_adapter returns first). */
void i2c_adapter_dev_release(struct device *dev) {}

// Runs when the last reference to the client's device is dropped, so a client has to come from
// kzalloc, as in i2c_new_device.
void i2c_client_dev_release(struct device *dev)
{
	kfree(to_i2c_client(dev));
}

const struct of_device_id *i2c_of_match_device(const struct of_device_id *matches, struct i2c_client *client)
{
	if (!matches || !client->dev.of_node)
		return NULL;
	return of_match_node(matches, client->dev.of_node);
}

// Adapter devices get 0 here and so never bind to an I2C driver. For clients a device tree match
// is enough; the id table is tried only when that fails.
int i2c_device_match(struct device *dev, struct device_driver *drv)
{
	struct i2c_client *client = i2c_verify_client(dev);
	if (!client)
		return 0;
	if (i2c_of_match_device(drv->of_match_table, client))
		return 1;
	struct i2c_driver *driver = to_i2c_driver(drv);
	return i2c_match_id(driver->id_table, client) != NULL;
}

int i2c_device_probe(struct device *dev)
{
	struct i2c_client *client = i2c_verify_client(dev);
	if (!client)
		return 0;
	struct i2c_driver *driver = to_i2c_driver(dev->driver);
	// A driver with no id table can have matched only through the device tree, so that match must
	// still hold.
	if (!driver->id_table && !i2c_of_match_device(dev->driver->of_match_table, client))
		return -ENODEV;
	// probe_new takes precedence and gets no id. The older probe gets the table entry, which is
	// NULL when the client name is not in the table.
	if (driver->probe_new)
		return driver->probe_new(client);
	if (driver->probe)
		return driver->probe(client, i2c_match_id(driver->id_table, client));
	return -EINVAL;
}

int i2c_device_remove(struct device *dev)
{
	struct i2c_client *client = i2c_verify_client(dev);
	if (!client || !dev->driver)
		return 0;
	struct i2c_driver *driver = to_i2c_driver(dev->driver);
	return driver->remove ? driver->remove(client) : 0;
}

void i2c_device_shutdown(struct device *dev)
{
	struct i2c_client *client = i2c_verify_client(dev);
	if (!client || !dev->driver)
		return;
	struct i2c_driver *driver = to_i2c_driver(dev->driver);
	if (driver->shutdown)
		driver->shutdown(client);
}

/* of_modalias_node(): the first compatible without its vendor prefix. */
int of_modalias_node(struct device_node *node, char *modalias, int len)
{
	const char *compatible;
	if (of_property_read_string(node, "compatible", &compatible))
		return -ENODEV;
	// "vendor,24c02" becomes "24c02"; a string without a comma is used whole. The result becomes
	// the client name that i2c_match_id compares.
	const char *p = strchr(compatible, ',');
	strscpy(modalias, p ? p + 1 : compatible, len);
	return 0;
}

// A node that can't be used is logged and skipped, so its siblings still get their clients.
void of_i2c_register_device(struct i2c_adapter *adap, struct device_node *node)
{
	struct i2c_board_info info = {};
	u32 addr;
	if (of_modalias_node(node, info.type, sizeof(info.type)) < 0) {
		dev_err(&adap->dev, "of_i2c: modalias failure on %s\n", of_node_full_name(node));
		return;
	}
	if (of_property_read_u32(node, "reg", &addr)) {
		dev_err(&adap->dev, "of_i2c: invalid reg on %s\n", of_node_full_name(node));
		return;
	}
	// Only 7-bit addresses pass: 0x7f is accepted and 0x80 is not. The test comes before the
	// narrowing below, which would turn 0x10050 into 0x50.
	if (addr > 0x7f) {
		dev_err(&adap->dev, "of_i2c: invalid addr=%x on %s\n", addr, of_node_full_name(node));
		return;
	}
	info.addr = (unsigned short)addr;
	info.of_node = node;
	struct i2c_client *client = i2c_new_device(adap, &info);
	if (!client)
		dev_err(&adap->dev, "of_i2c: Failure registering %s\n", of_node_full_name(node));
}

void of_i2c_register_devices(struct i2c_adapter *adap)
{
	struct device_node *node;
	if (!adap->dev.of_node)
		return;
	for_each_available_child_of_node(adap->dev.of_node, node)
		of_i2c_register_device(adap, node);
}

// The caller must have set and reserved adap->nr, and takes it out of used_numbers again when this
// returns an error.
int i2c_register_adapter(struct i2c_adapter *adap)
{
	if (WARN(!adap->name[0], "i2c adapter has no name"))
		return -EINVAL;
	if (!adap->algo) {
		pr_err("i2c-core: adapter '%s': no algo supplied!\n", adap->name);
		return -EINVAL;
	}
	rt_mutex_init(&adap->bus_lock);
	if (adap->timeout == 0)
		adap->timeout = HZ;
	dev_set_name(&adap->dev, "i2c-%d", adap->nr);
	adap->dev.bus = &i2c_bus_type;
	adap->dev.type = &i2c_adapter_type;
	adap->dev.release = i2c_adapter_dev_release;
	int res = device_register(&adap->dev);
	if (res) {
		pr_err("i2c-core: adapter '%s': can't register device (%d)\n", adap->name, res);
		// Even a failed device_register leaves a reference held on the device, which has to be
		// dropped with put_device.
		put_device(&adap->dev);
		return res;
	}
	dev_dbg(&adap->dev, "adapter [%s] registered\n", adap->name);
	// Comes after device_register because the adapter's device is the parent of the clients
	// created here.
	of_i2c_register_devices(adap);
	return 0;
}

int unregister_client(struct device *dev, void *data)
{
	struct i2c_client *client = i2c_verify_client(dev);
	if (client)
		i2c_unregister_device(client);
	return 0;
}

// With aliases i2c0 and i2c3 this returns 3, so i2c_init starts dynamic numbers at 4. With no
// numbered alias it returns -1 and they start at 0.
int highest_alias(void)
{
	int highest = -1;
	struct property *pp;
	if (!of_aliases)
		return -1;
	for_each_property_of_node(of_aliases, pp) {
		unsigned int id;
		if (strncmp(pp->name, "i2c", 3) == 0 && sscanf(pp->name + 3, "%u", &id) == 1 && (int)id > highest)
			highest = (int)id;
	}
	return highest;
}

} // namespace

struct bus_type i2c_bus_type = {
	.name = "i2c",
	.match = i2c_device_match,
	.probe = i2c_device_probe,
	.remove = i2c_device_remove,
	.shutdown = i2c_device_shutdown,
};
EXPORT_SYMBOL_GPL(i2c_bus_type);

static int __init i2c_init(void)
{
	first_dynamic_bus_num = highest_alias() + 1;
	return bus_register(&i2c_bus_type);
}
// Postcore initcalls run before subsys ones, so the bus is there when an adapter driver registers
// at subsys level.
postcore_initcall(i2c_init);

struct i2c_adapter *i2c_verify_adapter(struct device *dev)
{
	return dev && dev->type == &i2c_adapter_type ? to_i2c_adapter(dev) : NULL;
}
EXPORT_SYMBOL(i2c_verify_adapter);

struct i2c_client *i2c_verify_client(struct device *dev)
{
	return dev && dev->type == &i2c_client_type ? to_i2c_client(dev) : NULL;
}
EXPORT_SYMBOL(i2c_verify_client);

const struct i2c_device_id *i2c_match_id(const struct i2c_device_id *id, const struct i2c_client *client)
{
	if (!(id && client))
		return NULL;
	// The table has no length; an entry with an empty name ends it.
	for (; id->name[0]; id++)
		if (strcmp(client->name, id->name) == 0)
			return id;
	return NULL;
}
EXPORT_SYMBOL_GPL(i2c_match_id);

int i2c_add_adapter(struct i2c_adapter *adapter)
{
	struct device_node *np = adapter->dev.of_node;
	if (np) {
		// An alias such as i2c2 fixes the bus number at 2; only adapters without one take a
		// dynamic number.
		int id = of_alias_get_id(np, "i2c");
		if (id >= 0) {
			adapter->nr = id;
			return i2c_add_numbered_adapter(adapter);
		}
	}
	{
		std::lock_guard<std::mutex> g(core_lock);
		// Takes the lowest free number from the start value: with a start of 4 and 4 and 5 in use,
		// it picks 6.
		int nr = first_dynamic_bus_num;
		while (used_numbers().count(nr))
			nr++;
		used_numbers().insert(nr);
		adapter->nr = nr;
	}
	// The number is already reserved, so core_lock can be released here. Registration may run
	// client probes, which must not happen under a leaf lock.
	int ret = i2c_register_adapter(adapter);
	if (ret) {
		std::lock_guard<std::mutex> g(core_lock);
		used_numbers().erase(adapter->nr);
	}
	return ret;
}
EXPORT_SYMBOL(i2c_add_adapter);

int i2c_add_numbered_adapter(struct i2c_adapter *adap)
{
	// -1 asks for a dynamic number. The two functions can't call each other endlessly, since
	// i2c_add_adapter comes here only with an alias id of 0 or more.
	if (adap->nr == -1)
		return i2c_add_adapter(adap);
	{
		std::lock_guard<std::mutex> g(core_lock);
		if (adap->nr < 0 || used_numbers().count(adap->nr))
			return -EBUSY;
		used_numbers().insert(adap->nr);
	}
	int ret = i2c_register_adapter(adap);
	if (ret) {
		std::lock_guard<std::mutex> g(core_lock);
		used_numbers().erase(adap->nr);
	}
	return ret;
}
EXPORT_SYMBOL_GPL(i2c_add_numbered_adapter);

void i2c_del_adapter(struct i2c_adapter *adap)
{
	{
		std::lock_guard<std::mutex> g(core_lock);
		if (!used_numbers().count(adap->nr)) {
			pr_debug("i2c-core: attempting to delete unregistered adapter [%s]\n", adap->name);
			return;
		}
	}
	// Clients go first, while the adapter they use for transfers is still registered.
	device_for_each_child(&adap->dev, NULL, unregister_client);
	dev_dbg(&adap->dev, "adapter [%s] unregistered\n", adap->name);
	device_unregister(&adap->dev);
	// The number is released last, so that no new adapter can claim the same "i2c-N" device name
	// while the old one is registered.
	std::lock_guard<std::mutex> g(core_lock);
	used_numbers().erase(adap->nr);
}
EXPORT_SYMBOL(i2c_del_adapter);

static int match_nr(struct device *dev, const void *data)
{
	struct i2c_adapter *adap = i2c_verify_adapter(dev);
	return adap && adap->nr == *(const int *)data;
}

// On success the caller holds two references, one on the device from bus_find_device and one on
// the owner module; i2c_put_adapter drops both.
struct i2c_adapter *i2c_get_adapter(int nr)
{
	struct device *dev = bus_find_device(&i2c_bus_type, NULL, &nr, match_nr);
	if (!dev)
		return NULL;
	struct i2c_adapter *adap = to_i2c_adapter(dev);
	if (!try_module_get(adap->owner)) {
		put_device(dev);
		return NULL;
	}
	return adap;
}
EXPORT_SYMBOL(i2c_get_adapter);

void i2c_put_adapter(struct i2c_adapter *adap)
{
	if (!adap)
		return;
	module_put(adap->owner);
	put_device(&adap->dev);
}
EXPORT_SYMBOL(i2c_put_adapter);

u32 i2c_get_functionality(struct i2c_adapter *adap)
{
	return adap->algo && adap->algo->functionality ? adap->algo->functionality(adap) : 0;
}
EXPORT_SYMBOL(i2c_get_functionality);

struct i2c_client *i2c_new_device(struct i2c_adapter *adap, const struct i2c_board_info *info)
{
	struct i2c_client *client = (struct i2c_client *)kzalloc(sizeof(*client), GFP_KERNEL);
	if (!client)
		return NULL;
	client->adapter = adap;
	client->flags = info->flags;
	client->addr = info->addr;
	client->irq = info->irq;
	strscpy(client->name, info->type, sizeof(client->name));
	// From here on the client is reference counted: failures drop it with put_device, which ends
	// in i2c_client_dev_release, and not with kfree.
	device_initialize(&client->dev);
	client->dev.parent = &adap->dev;
	client->dev.bus = &i2c_bus_type;
	client->dev.type = &i2c_client_type;
	// The client holds its own reference on the node, which i2c_unregister_device drops.
	client->dev.of_node = of_node_get(info->of_node);
	client->dev.release = i2c_client_dev_release;
	// Adapter 3 with address 0x50 gives "3-0050".
	dev_set_name(&client->dev, "%d-%04x", adap->nr, client->addr);
	int status = device_add(&client->dev);
	if (status) {
		dev_err(&adap->dev, "Failed to register i2c client %s at 0x%02x (%d)\n", client->name, client->addr,
			status);
		of_node_put(client->dev.of_node);
		put_device(&client->dev);
		return NULL;
	}
	dev_dbg(&adap->dev, "client [%s] registered with bus id %s\n", client->name, dev_name(&client->dev));
	return client;
}
EXPORT_SYMBOL_GPL(i2c_new_device);

void i2c_unregister_device(struct i2c_client *client)
{
	if (IS_ERR_OR_NULL(client))
		return;
	of_node_put(client->dev.of_node);
	device_unregister(&client->dev);
}
EXPORT_SYMBOL_GPL(i2c_unregister_device);

int i2c_register_driver(struct module *owner, struct i2c_driver *driver)
{
	driver->driver.owner = owner;
	driver->driver.bus = &i2c_bus_type;
	int res = driver_register(&driver->driver);
	if (res)
		return res;
	pr_debug("driver [%s] registered\n", driver->driver.name);
	return 0;
}
EXPORT_SYMBOL(i2c_register_driver);

void i2c_del_driver(struct i2c_driver *driver)
{
	driver_unregister(&driver->driver);
	pr_debug("driver [%s] unregistered\n", driver->driver.name);
}
EXPORT_SYMBOL(i2c_del_driver);

// For callers that already hold the adapter's bus lock; others use i2c_transfer.
int __i2c_transfer(struct i2c_adapter *adap, struct i2c_msg *msgs, int num)
{
	if (!adap->algo->master_xfer) {
		dev_dbg(&adap->dev, "I2C level transfers not supported\n");
		return -EOPNOTSUPP;
	}
	unsigned long orig_jiffies = jiffies;
	int ret = 0;
	// retries counts the extra attempts: a value of 2 allows three calls. Only -EAGAIN is retried,
	// and each attempt passes the whole message array again.
	for (int attempt = 0; attempt <= adap->retries; attempt++) {
		ret = adap->algo->master_xfer(adap, msgs, num);
		if (ret != -EAGAIN)
			break;
		// The timeout only stops another attempt from starting; it does not cut short one that is
		// running.
		if (time_after(jiffies, orig_jiffies + adap->timeout))
			break;
	}
	return ret;
}
EXPORT_SYMBOL(__i2c_transfer);

int i2c_transfer(struct i2c_adapter *adap, struct i2c_msg *msgs, int num)
{
	if (!adap->algo->master_xfer) {
		dev_dbg(&adap->dev, "I2C level transfers not supported\n");
		return -EOPNOTSUPP;
	}
	might_sleep();
	rt_mutex_lock(&adap->bus_lock);
	int ret = __i2c_transfer(adap, msgs, num);
	rt_mutex_unlock(&adap->bus_lock);
	return ret;
}
EXPORT_SYMBOL(i2c_transfer);

int i2c_master_send(const struct i2c_client *client, const char *buf, int count)
{
	struct i2c_msg msg = {client->addr, (u16)(client->flags & I2C_M_TEN), (u16)count, (u8 *)buf};
	int ret = i2c_transfer(client->adapter, &msg, 1);
	// i2c_transfer returns the number of messages done, so 1 means that the whole buffer was sent
	// and is reported as count bytes. A result of 0 becomes -EIO.
	return ret == 1 ? count : (ret < 0 ? ret : -EIO);
}
EXPORT_SYMBOL(i2c_master_send);

int i2c_master_recv(const struct i2c_client *client, char *buf, int count)
{
	struct i2c_msg msg = {client->addr, (u16)((client->flags & I2C_M_TEN) | I2C_M_RD), (u16)count, (u8 *)buf};
	int ret = i2c_transfer(client->adapter, &msg, 1);
	return ret == 1 ? count : (ret < 0 ? ret : -EIO);
}
EXPORT_SYMBOL(i2c_master_recv);
