// Resource and control ids of the update window, shared by the resource script and the code.
#pragma once

#define IDD_ABOUTBOX 100
#define IDS_ABOUTBOX 101
#define IDD_KETRIONFLASH_DIALOG 102
#define IDR_MAINFRAME 128

#define IDC_PROGRESS 1000
#define IDC_STATUS_LIST 1001
#define IDC_PATH 1002
#define IDC_LOAD_HEX 1003
#define IDC_OPEN_FENTRA 1004
#define IDC_UPDATE_FW 1005
#define IDC_ABOUT_VERSION 1010
#define IDC_ABOUT_NOTICE 1011
#define IDC_ABOUT_WEB 1012

// System-menu command of the about box (the low four bits stay free for the system).
#define IDM_ABOUTBOX 0x0010
