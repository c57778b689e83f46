// SPDX-License-Identifier: GPL-2.0
/*
 * The I2C client driver of the camera modules' EEPROMs, eight positions.
 * It records each bound client in the camera core's slot for its position
 * and has the core parse the node; the core does every EEPROM access.
 *
 * A probe that fails after filling a slot empties the slot and its presence
 * byte again, so the core never sees a client that did not bind. A client
 * matched only by the tree (no id) takes its slot from the match data.
 *
 * Probes are serialised by the driver core; probe_retried is only a hint
 * for the log.
 */
#include <linux/module.h>
#include <linux/i2c.h>
#include <linux/of.h>
#include <linux/of_device.h>
#include <linux/printk.h>
#include <linux/slab.h>
#include <media/lumo-is.h>

#define EEPROM_DRV_NAME "is_eeprom_i2c"

#define probe_err(line, fmt, ...) pr_err("[@][ERR]%s:%d:" fmt, __func__, line, ##__VA_ARGS__)

struct lumo_device_eeprom {
	struct i2c_client *client;
	struct is_core *core;
	u32 id;
};

static bool probe_retried;

static const struct i2c_device_id sensor_eeprom_idt[] = {
	{"rear-eeprom-i2c", 0},
	{"front-eeprom-i2c", 1},
	{"rear2-eeprom-i2c", 2},
	{"front2-eeprom-i2c", 3},
	{"rear3-eeprom-i2c", 4},
	{"front3-eeprom-i2c", 5},
	{"rear4-eeprom-i2c", 6},
	{"front4-eeprom-i2c", 7},
	{},
};
MODULE_DEVICE_TABLE(i2c, sensor_eeprom_idt);

static const struct of_device_id sensor_eeprom_match[] = {
	{.compatible = "morvane,rear-eeprom-i2c", .data = (void *)0},
	{.compatible = "morvane,front-eeprom-i2c", .data = (void *)1},
	{.compatible = "morvane,rear2-eeprom-i2c", .data = (void *)2},
	{.compatible = "morvane,front2-eeprom-i2c", .data = (void *)3},
	{.compatible = "morvane,rear3-eeprom-i2c", .data = (void *)4},
	{.compatible = "morvane,front3-eeprom-i2c", .data = (void *)5},
	{.compatible = "morvane,rear4-eeprom-i2c", .data = (void *)6},
	{.compatible = "morvane,front4-eeprom-i2c", .data = (void *)7},
	{},
};
MODULE_DEVICE_TABLE(of, sensor_eeprom_match);

static void sensor_eeprom_clear_slot(struct is_core *core, u32 slot)
{
	core->rom->client[slot] = NULL;
	core->rom->present[slot] = 0;
}

static int sensor_eeprom_probe(struct i2c_client *client, const struct i2c_device_id *id)
{
	struct lumo_device_eeprom *eeprom;
	struct is_core *core;
	kernel_ulong_t slot;

	core = is_dev ? (struct is_core *)dev_get_drvdata(is_dev) : NULL;
	if (!core) {
		if (probe_retried)
			probe_err(106, "probe has already been retried!!\n");
		probe_retried = true;
		probe_err(110, "core device is not yet probed\n");
		return -EPROBE_DEFER;
	}
	if (!i2c_check_functionality(client->adapter, I2C_FUNC_I2C)) {
		probe_err(67, "No I2C functionality found\n\n");
		return -ENODEV;
	}
	if (id) {
		slot = id->driver_data;
	} else {
		const struct of_device_id *match = of_match_device(sensor_eeprom_match, &client->dev);

		slot = match ? (kernel_ulong_t)match->data : ~0UL;
	}
	if (slot >= IS_ROM_SLOTS) {
		probe_err(75, "rear eeprom device is failed!\n");
		return -ENODEV;
	}

	core->rom->client[slot] = client;
	core->rom->present[slot] = 1;

	eeprom = (struct lumo_device_eeprom *)kzalloc(sizeof(*eeprom), GFP_KERNEL);
	if (!eeprom) {
		probe_err(81, "lumo_device_eeprom is NULL\n");
		sensor_eeprom_clear_slot(core, (u32)slot);
		return -ENOMEM;
	}
	eeprom->client = client;
	eeprom->core = core;
	eeprom->id = (u32)slot;
	i2c_set_clientdata(client, eeprom);

	if (client->dev.of_node && is_vendor_rom_parse_dt(client->dev.of_node, (int)slot)) {
		probe_err(93, "parsing device tree is fail\n");
		i2c_set_clientdata(client, NULL);
		sensor_eeprom_clear_slot(core, (u32)slot);
		kfree(eeprom);
		return -ENODEV;
	}

	pr_info("[@]%s %s[%ld]: is_sensor_eeprom probed!\n", dev_driver_string(&client->dev),
		dev_name(&client->dev), (long)slot);
	return 0;
}

/* A bound slot stays filled for the life of the system. */
static int sensor_eeprom_remove(struct i2c_client *client)
{
	return 0;
}

static struct i2c_driver sensor_eeprom_driver = {
	.probe = sensor_eeprom_probe,
	.remove = sensor_eeprom_remove,
	.driver = {
		.name = EEPROM_DRV_NAME,
		.owner = THIS_MODULE,
		.suppress_bind_attrs = true,
		.of_match_table = sensor_eeprom_match,
	},
	.id_table = sensor_eeprom_idt,
};

static int __init sensor_eeprom_init(void)
{
	int ret;

	ret = i2c_add_driver(&sensor_eeprom_driver);
	if (ret) {
		printk(KERN_DEBUG "[@][ERR]%s:%d:failed to add %s driver: %d\n\n", "sensor_eeprom_init", 184,
		       sensor_eeprom_driver.driver.name, ret);
		if (is_debug.memlog_printf)
			memlog_write_printf(is_debug.memlog_printf, 1, "[@]%s:%d [ERR]%s:%d:failed to add %s driver: %d\n\n",
					    "sensor_eeprom_init", 184, "sensor_eeprom_init", 184,
					    sensor_eeprom_driver.driver.name, ret);
	}
	return ret;
}
module_init(sensor_eeprom_init);

MODULE_SOFTDEP("pre: lumo-is");
MODULE_LICENSE("GPL");
