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
#define ID_APP_ABOUT               57664
#define ID_EDIT_COPY               57634
#define ID_EDIT_CUT                57635
#define ID_EDIT_PASTE              57637

// Control ids of the frame's bars and panes
#define AFX_IDW_TOOLBAR            59392
#define AFX_IDW_STATUS_BAR         59393
#define AFX_IDW_MENUBAR            59398
#define AFX_IDW_PANE_FIRST         59648
