/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * The I2C core: adapters (bus masters) with their algorithm, clients made
 * from the adapter node's device-tree children ("<bus>-<addr %04x>", named
 * by the compatible without its vendor prefix), drivers matched by
 * of_match_table, then id_table, and transfers serialised by the adapter's
 * bus lock with the adapter's retries on -EAGAIN.
 *
 * Adapters and clients live on the "i2c" bus (/sys/bus/i2c/devices/i2c-N,
 * N-00aa). Dynamic bus numbers start above the highest "i2c" alias.
 */
#include <linux/device.h>
#include <linux/mod_devicetable.h>
#include <linux/module.h>
#include <linux/platform_device.h> /* module_driver */
#include <linux/rtmutex.h>

#define I2C_NAME_SIZE 20

struct i2c_device_id {
	char name[I2C_NAME_SIZE];
	kernel_ulong_t driver_data;
};

struct i2c_msg {
	__u16 addr;
	__u16 flags;
#define I2C_M_RD 0x0001
#define I2C_M_TEN 0x0010
#define I2C_M_STOP 0x8000
#define I2C_M_NOSTART 0x4000
	__u16 len;
	__u8 *buf;
};

/* Adapter functionality bits. */
#define I2C_FUNC_I2C 0x00000001
#define I2C_FUNC_10BIT_ADDR 0x00000002
#define I2C_FUNC_SMBUS_BYTE_DATA 0x00180000

/* Adapter classes: which probing the adapter allows. */
#define I2C_CLASS_HWMON (1 << 0)
#define I2C_CLASS_DDC (1 << 3)
#define I2C_CLASS_SPD (1 << 7)
#define I2C_CLASS_DEPRECATED (1 << 8)

struct i2c_adapter;
struct i2c_client;

struct i2c_algorithm {
	int (*master_xfer)(struct i2c_adapter *adap, struct i2c_msg *msgs, int num);
	u32 (*functionality)(struct i2c_adapter *adap);
};

struct i2c_adapter {
	struct module *owner;
	unsigned int cls; /* the kernel's "class" */
	const struct i2c_algorithm *algo;
	void *algo_data;
	struct rt_mutex bus_lock; /* held across a transfer */
	int timeout;              /* jiffies; 0: HZ */
	int retries;
	struct device dev;
	int nr;
	char name[48];
};
#define to_i2c_adapter(d) container_of(d, struct i2c_adapter, dev)

struct i2c_client {
	unsigned short flags;
	unsigned short addr; /* 7-bit address, right-aligned */
	char name[I2C_NAME_SIZE];
	struct i2c_adapter *adapter;
	struct device dev;
	int irq;
};
#define to_i2c_client(d) container_of(d, struct i2c_client, dev)

struct i2c_driver {
	unsigned int cls; /* the kernel's "class" */
	int (*probe)(struct i2c_client *client, const struct i2c_device_id *id);
	int (*remove)(struct i2c_client *client);
	int (*probe_new)(struct i2c_client *client);
	void (*shutdown)(struct i2c_client *client);
	struct device_driver driver;
	const struct i2c_device_id *id_table;
};
#define to_i2c_driver(d) container_of(d, struct i2c_driver, driver)

/* What a board (or the device tree) says about a client. */
struct i2c_board_info {
	char type[I2C_NAME_SIZE];
	unsigned short flags;
	unsigned short addr;
	struct device_node *of_node;
	int irq;
};

extern struct bus_type i2c_bus_type;

static inline void *i2c_get_clientdata(const struct i2c_client *client)
{
	return dev_get_drvdata(&client->dev);
}
static inline void i2c_set_clientdata(struct i2c_client *client, void *data)
{
	dev_set_drvdata(&client->dev, data);
}
static inline void *i2c_get_adapdata(const struct i2c_adapter *adap)
{
	return dev_get_drvdata(&adap->dev);
}
static inline void i2c_set_adapdata(struct i2c_adapter *adap, void *data)
{
	dev_set_drvdata(&adap->dev, data);
}

/* Adapters. i2c_add_adapter() takes the node's "i2c" alias number or a dynamic one. */
int i2c_add_adapter(struct i2c_adapter *adap);
int i2c_add_numbered_adapter(struct i2c_adapter *adap);
/* Unregisters the adapter's clients, then the adapter; its memory is the caller's again. */
void i2c_del_adapter(struct i2c_adapter *adap);
struct i2c_adapter *i2c_get_adapter(int nr);
void i2c_put_adapter(struct i2c_adapter *adap);
struct i2c_adapter *i2c_verify_adapter(struct device *dev);

u32 i2c_get_functionality(struct i2c_adapter *adap);
static inline int i2c_check_functionality(struct i2c_adapter *adap, u32 func)
{
	return (func & i2c_get_functionality(adap)) == func;
}

/* Clients. */
struct i2c_client *i2c_new_device(struct i2c_adapter *adap, const struct i2c_board_info *info);
void i2c_unregister_device(struct i2c_client *client);
struct i2c_client *i2c_verify_client(struct device *dev);
const struct i2c_device_id *i2c_match_id(const struct i2c_device_id *id, const struct i2c_client *client);

/* Drivers. */
int i2c_register_driver(struct module *owner, struct i2c_driver *driver);
void i2c_del_driver(struct i2c_driver *driver);
#define i2c_add_driver(driver) i2c_register_driver(THIS_MODULE, driver)
#define module_i2c_driver(__i2c_driver) module_driver(__i2c_driver, i2c_add_driver, i2c_del_driver)

/*
 * Transfers: the number of messages transferred or -errno; -EOPNOTSUPP
 * when the adapter has no master_xfer.
 */
int i2c_transfer(struct i2c_adapter *adap, struct i2c_msg *msgs, int num);
int __i2c_transfer(struct i2c_adapter *adap, struct i2c_msg *msgs, int num);
int i2c_master_send(const struct i2c_client *client, const char *buf, int count);
int i2c_master_recv(const struct i2c_client *client, char *buf, int count);
