#pragma once
// Resource ids of the launcher executable (also read by the resource compiler).

#define IDS_INSTALL_APP 104
#define IDS_INSTALL_PLATFORM 105
#define IDS_CONFIG_SERVERS 106
#define IDI_APP_BIG 107
#define IDI_APP_SMALL 108
#define IDR_ACCELERATORS 109

// Accelerator command with no handler of its own: the table exists so the
// loop's translation step has something to match.
#define IDM_ACCEL_REFRESH 40001
