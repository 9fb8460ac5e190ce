#pragma once
// The program's resource and command ids. They are fixed numbers: commands
// travel between menus, toolbars and handlers by id, and an id selects a
// command's prompt, image and menu text.

// Strings
#define IDP_OLE_INIT_FAILED        100
#define IDS_TOOLBAR_STANDARD       124
#define IDS_EDIT_MENU              306
#define AFX_IDS_APP_TITLE          57344
#define AFX_IDS_IDLEMESSAGE        57345

// Document template: main menu, application icon, template string
#define IDR_MAINFRAME              128
// Toolbar of the main frame and its bitmap
#define IDR_TOOLBAR_MAIN           129
// Images of the frame's own commands in menus
#define IDR_MENU_IMAGES            1059

// Menus
#define IDR_POPUP_EDIT             119
#define IDR_TRAY_MENU              325

// Icons of the result tree
#define IDI_FILE_VIDEO             316
#define IDI_FILE_SWF               317
#define IDI_FILE_MUSIC             318
#define IDI_HEADING                320

// The notification-area icon's id
#define IDI_TRAY                   275

// Commands
#define ID_FILE_SAVE_AS            32771
#define ID_SCAN_IE                 32773
#define ID_SCAN_MOZILLA            32774
#define ID_SCAN_OPERA              32775
#define ID_OPTIONS                 32776
#define ID_SHOW_MAIN_WND           32779
#define ID_APP_EXIT_TRAY           32781
#define ID_VISIT_SITE              32782
#define ID_DOWNLOAD_LATEST         32784
#define ID_SCAN_CHROMIUM           32785
#define ID_SCAN_WEBKIT             32786
#define ID_APP_ABOUT               57664
#define ID_EDIT_COPY               57634
#define ID_EDIT_CUT                57635
#define ID_EDIT_PASTE              57637

// Control ids of the frame's bars and panes
#define AFX_IDW_TOOLBAR            59392
#define AFX_IDW_STATUS_BAR         59393
#define AFX_IDW_MENUBAR            59398
#define AFX_IDW_PANE_FIRST         59648

// Dialogs and their buttons
#define IDOK                       1
#define IDCANCEL                   2
#define IDD_ABOUTBOX               100
#define IDD_OPTIONS                326

// The desktop alert's browser icons and the Options dialog's check images
#define IDI_ALERT_NONE             321  // speech bubble with a film strip
#define IDI_ALERT_OPERA            322  // speech bubble with the Opera symbol
#define IDI_ALERT_IE               323  // speech bubble with the Internet Explorer symbol
#define IDI_ALERT_FIREFOX          324  // speech bubble with the Firefox symbol
#define IDB_OPTION_OFF             327  // red cross: a clear option
#define IDB_OPTION_ON              328  // green tick: a set option
#define IDI_ALERT_CHROMIUM         329  // speech bubble with the Chromium symbol
#define IDI_ALERT_WEBKIT           330  // speech bubble with a compass: GNOME Web

// The desktop alert's link
#define ID_ALERT_LINK              101

// Controls of the About box
#define IDC_DESCRIPTION            1001
#define IDC_WEB_LINK               1047
#define IDC_SUPPORT_LINK           1049

// Controls of the Options dialog
#define IDC_START_WITH_STARTUP     1029
#define IDC_SHOW_TRAY_MESSAGE      1030
#define IDC_USE_IE                 1035
#define IDC_USE_MOZILLA            1036
#define IDC_USE_OPERA              1037
#define IDC_USE_MAXTHON            1043
#define IDC_MOZILLA_CACHE_PATH     1050
#define IDC_OPERA_CACHE_PATH       1055
#define IDC_USE_CHROMIUM           1060
#define IDC_CHROMIUM_CACHE_PATH    1061
#define IDC_USE_WEBKIT             1062

// Texts of the alert and the dialogs, in their own table (res/StringTable.h)
#define IDS_ALERT_CAPTION          501
#define IDS_ALERT_LINK             502
#define IDS_OPTIONS_CAPTION        510
#define IDS_OPTIONS_MAIN           511
#define IDS_OPTIONS_START_WITH_STARTUP 512
#define IDS_OPTIONS_SHOW_TRAY_MESSAGE 513
#define IDS_OPTIONS_BROWSERS       514
#define IDS_OPTIONS_USE_IE         515
#define IDS_OPTIONS_USE_MAXTHON    516
#define IDS_OPTIONS_USE_MOZILLA    517
#define IDS_OPTIONS_USE_OPERA      518
#define IDS_OPTIONS_MOZILLA_CACHE  519
#define IDS_OPTIONS_OPERA_CACHE    520
#define IDS_OPTIONS_CHOOSE_FOLDER  521
#define IDS_OPTIONS_USE_CHROMIUM   522
#define IDS_OPTIONS_CHROMIUM_CACHE 523
#define IDS_OPTIONS_USE_WEBKIT     524
#define IDS_ABOUT_CAPTION          530
#define IDS_ABOUT_MAKER            531
#define IDS_ABOUT_SUPPORT          532
#define IDS_ABOUT_VERSION          533
#define IDS_ABOUT_NOTICE           534
#define IDS_ABOUT_WEB_ADDRESS      535
#define IDS_ABOUT_SUPPORT_ADDRESS  536
// Texts for a file the cache holds only part of: the tree, the summary page
// and Save As (res/StringTable.h)
#define IDS_SIZE_BYTES             540
#define IDS_SIZE_KB                541
#define IDS_SIZE_MB                542
#define IDS_SIZE_GB                543
#define IDS_PARTIAL_SIZE           544
#define IDS_PARTIAL_SIZE_UNKNOWN   545
#define IDS_PARTIAL_TREE_ITEM      546
#define IDS_PARTIAL_TREE_TIP       547
#define IDS_SUMMARY_PARTIAL_COUNT  548
#define IDS_SUMMARY_PARTIAL_HEADING 549
#define IDS_SUMMARY_PARTIAL_MORE   550
#define IDS_SAVE_PARTIAL_GAPS_ZERO 551
#define IDS_SAVE_PARTIAL_STORED_ONLY 552
