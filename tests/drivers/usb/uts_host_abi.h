/* What the host's linux/usb/ch9.h and cdc.h say the "uts" function must send. */
#pragma once
#include <cstdint>
#include <vector>

struct uts_host_layout {
	uint8_t ctrl_id, data_id;
	uint8_t str_ctrl, str_data, str_iad;
	uint8_t ep_in, ep_out, ep_notify; /* endpoint addresses */
	uint16_t fs_bulk_maxp;            /* what autoconfig gave the full-speed bulk pair */
};

enum uts_host_speed { UTS_HOST_FS, UTS_HOST_HS, UTS_HOST_SS };

/* The descriptor stream of one speed, built from the host's structs and constants. */
std::vector<uint8_t> uts_host_descriptors(uts_host_speed speed, const uts_host_layout &l);

/* The host's CDC request and notification codes and payload sizes. */
struct uts_host_cdc {
	uint8_t set_line_coding, get_line_coding, set_control_line_state, notify_serial_state;
	unsigned line_coding_size, notification_size;
};
uts_host_cdc uts_host_cdc_abi();
