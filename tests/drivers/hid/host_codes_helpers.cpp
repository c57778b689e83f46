/* Key codes by name from the host's own input ABI header (and nothing of ours). */
#include <linux/input-event-codes.h>
#include <cstring>

// Looks up the host's numeric value for a key or event name by a linear scan of a table, where one
// macro argument supplies both the text and the number so the two cannot drift apart.
#define C(name) { #name, name }
static const struct {
	const char *name;
	int code;
} host_codes[] = {
	C(KEY_RO), C(KEY_102ND), C(KEY_BACKSLASH), C(KEY_MENU), C(KEY_BRIGHTNESSUP), C(KEY_BRIGHTNESSDOWN),
	C(KEY_MAIL), C(KEY_WWW), C(KEY_SCREENLOCK), C(KEY_SEARCH), C(KEY_HOMEPAGE), C(BTN_TRIGGER_HAPPY1),
	C(BTN_TRIGGER_HAPPY2), C(BTN_TRIGGER_HAPPY3), C(BTN_TRIGGER_HAPPY4), C(BTN_TRIGGER_HAPPY5),
	C(BTN_TRIGGER_HAPPY7), C(BTN_TRIGGER_HAPPY9), C(KEY_SYSRQ), C(KEY_LANGUAGE), C(BTN_A), C(KEY_BACK),
	C(KEY_MEDIA), C(KEY_EMAIL), C(KEY_CALC), C(KEY_COMPUTER), C(KEY_FORWARD), C(KEY_FAVORITES),
	C(KEY_REFRESH), C(KEY_STOP), C(KEY_MAX), C(EV_KEY),
};

int host_input_code(const char *name)
{
	for (const auto &c : host_codes)
		if (strcmp(c.name, name) == 0)
			return c.code;
	// No listed code is negative, so -1 can only mean an unknown name.
	return -1;
}
