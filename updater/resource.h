#pragma once

// Dialogs of an update user interface. No operation of this library shows
// them; a user interface that reports the status would.
#define IDD_UPDATE_AVAILABLE 1
#define IDD_RESTART_WARNING 2

#define IDC_DOWNLOAD_PROGRESS 1000
#define IDC_CURRENT_VERSION 1001
#define IDC_NEW_VERSION 1002
#define IDC_UPDATE_TITLE 1003
#define IDC_UPDATE_ACTION 1004
#define IDC_UPDATE_HIDE 1005
#define IDC_UPDATE_DETAILS 1006
#define IDC_RESTART_COUNTDOWN 1007
#define IDC_REMIND_CHOICE 1008
#define IDC_RESTART_PROGRESS 1009
#define IDC_RESTART_NOW 1010
#define IDC_POSTPONE 1011
#define IDC_RESTART_ICON 1012
