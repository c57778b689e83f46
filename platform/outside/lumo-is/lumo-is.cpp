// SPDX-License-Identifier: GPL-2.0
/*
 * Stand-in of the outside camera core: the core device ("morvane,lumo-is",
 * or a platform device named "lumo-is") with its ROM record, the debug
 * record with its memory-log object, and the parse of an EEPROM slot's node,
 * which reads the part through the slot's I2C client.
 *
 * The part is outside input: its header is checked (magic, the area inside
 * the part's size and the core's buffer, the area's sum) before anything of
 * it is kept, and a refused part leaves nothing behind.
 *
 * Slots are parsed from the EEPROM driver's probes, which the driver core
 * serialises per device; distinct slots touch distinct entries.
 */
#include <linux/module.h>
#include <linux/i2c.h>
#include <linux/of.h>
#include <linux/platform_device.h>
#include <linux/slab.h>
#include <asm/unaligned.h>
#include <media/is-rom.h>
#include <media/lumo-is.h>

struct device *is_dev;
EXPORT_SYMBOL(is_dev);
struct is_debug_rec is_debug;
EXPORT_SYMBOL(is_debug);

#define rom_err(fmt, ...) pr_err("[@][ERR]%s:%d:" fmt, __func__, __LINE__, ##__VA_ARGS__)

static int rom_read(struct i2c_client *client, u32 addr, u8 *buf, u32 len)
{
	u8 wbuf[2] = {(u8)(addr >> 8), (u8)addr};
	struct i2c_msg msgs[2] = {
		{client->addr, 0, 2, wbuf},
		{client->addr, I2C_M_RD, (u16)len, buf},
	};
	int ret;

	if (len > 0xFFFF)
		return -EINVAL;
	ret = i2c_transfer(client->adapter, msgs, 2);
	return ret == 2 ? 0 : (ret < 0 ? ret : -EIO);
}

int is_vendor_rom_parse_dt(struct device_node *dnode, int rom_id)
{
	struct is_core *core = is_dev ? (struct is_core *)dev_get_drvdata(is_dev) : NULL;
	struct is_rom_header hdr;
	struct i2c_client *client;
	u32 rom_size, magic, off, len, sum, i;
	u8 *cal;
	int ret;

	if (!core || rom_id < 0 || rom_id >= IS_ROM_SLOTS || !dnode)
		return -EINVAL;
	client = core->rom->client[rom_id];
	if (!client)
		return -EINVAL;
	if (of_property_read_u32(dnode, "rom_size", &rom_size) || rom_size < sizeof(hdr) ||
	    rom_size > IS_ROM_MAX_SIZE) {
		rom_err("rom%d: rom_size missing or out of range\n", rom_id);
		return -EINVAL;
	}
	ret = rom_read(client, 0, (u8 *)&hdr, sizeof(hdr));
	if (ret) {
		rom_err("rom%d: header read failed (%d)\n", rom_id, ret);
		return ret;
	}
	magic = get_unaligned_le32(&hdr.magic);
	off = get_unaligned_le32(&hdr.cal_offset);
	len = get_unaligned_le32(&hdr.cal_length);
	if (magic != IS_ROM_MAGIC) {
		rom_err("rom%d: corrupt header (magic 0x%08x)\n", rom_id, magic);
		return -EINVAL;
	}
	if (off < sizeof(hdr) || off >= rom_size || len == 0 || len > rom_size - off) {
		rom_err("rom%d: calibration area 0x%x+0x%x outside the part (0x%x)\n", rom_id, off, len, rom_size);
		return -EINVAL;
	}
	cal = (u8 *)kmalloc(len, GFP_KERNEL);
	if (!cal)
		return -ENOMEM;
	ret = rom_read(client, off, cal, len);
	if (ret) {
		rom_err("rom%d: calibration read failed (%d)\n", rom_id, ret);
		goto err_free;
	}
	for (sum = 0, i = 0; i < len; i++)
		sum += cal[i];
	if (sum != get_unaligned_le32(&hdr.cal_checksum)) {
		rom_err("rom%d: calibration checksum mismatch\n", rom_id);
		ret = -EINVAL;
		goto err_free;
	}
	kfree(core->rom->cal[rom_id]);
	core->rom->cal[rom_id] = cal;
	core->rom->cal_len[rom_id] = len;
	core->rom->rom_size[rom_id] = rom_size;
	return 0;

err_free:
	kfree(cal);
	return ret;
}
EXPORT_SYMBOL(is_vendor_rom_parse_dt);

static int lumo_is_probe(struct platform_device *pdev)
{
	struct is_core *core;

	core = (struct is_core *)devm_kzalloc(&pdev->dev, sizeof(*core), GFP_KERNEL);
	if (!core)
		return -ENOMEM;
	core->rom = (struct is_vendor_rom *)devm_kzalloc(&pdev->dev, sizeof(*core->rom), GFP_KERNEL);
	if (!core->rom)
		return -ENOMEM;
	core->dev = &pdev->dev;
	is_debug.memlog_printf = memlog_alloc_printf("lumo-is");
	platform_set_drvdata(pdev, core);
	is_dev = &pdev->dev;
	dev_info(&pdev->dev, "camera core probed\n");
	return 0;
}

static const struct of_device_id lumo_is_match[] = {
	{.compatible = "morvane,lumo-is"},
	{},
};

static const struct platform_device_id lumo_is_ids[] = {
	{"lumo-is", 0},
	{},
};

static struct platform_driver lumo_is_driver = {
	.probe = lumo_is_probe,
	.driver = {
		.name = "lumo-is",
		.owner = THIS_MODULE,
		.suppress_bind_attrs = true,
		.of_match_table = lumo_is_match,
	},
	.id_table = lumo_is_ids,
};

static int __init lumo_is_init(void)
{
	return platform_driver_register(&lumo_is_driver);
}
module_init(lumo_is_init);

MODULE_DESCRIPTION("camera core (outside stand-in)");
MODULE_LICENSE("GPL");
