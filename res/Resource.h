#pragma once
// Resource and command ids. They are fixed numbers: they travel in commands
// and select images, dialogs and texts.

// Dialogs
#define IDD_ABOUTBOX 100
#define IDD_OPTIONS 326

// Icons and bitmaps
#define IDR_MAINFRAME 128        // the program's icon
#define IDI_ALERT_NONE 321       // speech bubble with a film strip
#define IDI_ALERT_OPERA 322      // speech bubble with the Opera symbol
#define IDI_ALERT_IE 323         // speech bubble with the Internet Explorer symbol
#define IDI_ALERT_FIREFOX 324    // speech bubble with the Firefox symbol
#define IDB_OPTION_OFF 327       // red cross: a clear option
#define IDB_OPTION_ON 328        // green tick: a set option

// Commands
#define ID_ALERT_LINK 101        // the desktop alert's link
#define ID_OPTIONS 32776
#define ID_APP_ABOUT 57664

// Controls of the About box
#define IDC_DESCRIPTION 1001
#define IDC_WEB_LINK 1047
#define IDC_SUPPORT_LINK 1049

// Controls of the Options dialog
#define IDC_START_WITH_STARTUP 1029
#define IDC_SHOW_TRAY_MESSAGE 1030
#define IDC_USE_IE 1035
#define IDC_USE_MOZILLA 1036
#define IDC_USE_OPERA 1037
#define IDC_USE_MAXTHON 1043
#define IDC_MOZILLA_CACHE_PATH 1050
#define IDC_OPERA_CACHE_PATH 1055

// Texts of the string table (res/StringTable.h)
#define IDS_ALERT_CAPTION 501
#define IDS_ALERT_LINK 502
#define IDS_OPTIONS_CAPTION 510
#define IDS_OPTIONS_MAIN 511
#define IDS_OPTIONS_START_WITH_STARTUP 512
#define IDS_OPTIONS_SHOW_TRAY_MESSAGE 513
#define IDS_OPTIONS_BROWSERS 514
#define IDS_OPTIONS_USE_IE 515
#define IDS_OPTIONS_USE_MAXTHON 516
#define IDS_OPTIONS_USE_MOZILLA 517
#define IDS_OPTIONS_USE_OPERA 518
#define IDS_OPTIONS_MOZILLA_CACHE 519
#define IDS_OPTIONS_OPERA_CACHE 520
#define IDS_OPTIONS_CHOOSE_FOLDER 521
#define IDS_ABOUT_CAPTION 530
#define IDS_ABOUT_MAKER 531
#define IDS_ABOUT_SUPPORT 532
#define IDS_ABOUT_VERSION 533
#define IDS_ABOUT_NOTICE 534
#define IDS_ABOUT_WEB_ADDRESS 535
#define IDS_ABOUT_SUPPORT_ADDRESS 536
