# The desktop alert, the Options dialog and the About box, with their art.
# Included by the desktop program's build; links into it as vantrel_dialogs.
find_package(Qt6 REQUIRED COMPONENTS Widgets Svg)

add_library(vantrel_dialogs STATIC
  ${PROJECT_SOURCE_DIR}/shell/VantrelDesktopAlertWnd.cpp
  ${PROJECT_SOURCE_DIR}/shell/VantrelDesktopAlertWnd.h
  ${PROJECT_SOURCE_DIR}/shell/AboutDlg.cpp
  ${PROJECT_SOURCE_DIR}/shell/AboutDlg.h
  ${PROJECT_SOURCE_DIR}/shell/DialogResources.cpp
  ${PROJECT_SOURCE_DIR}/shell/DialogResources.h
  ${PROJECT_SOURCE_DIR}/settings/OptionsDlg.cpp
  ${PROJECT_SOURCE_DIR}/settings/OptionsDlg.h
  ${PROJECT_SOURCE_DIR}/res/dialogs.qrc)
set_target_properties(vantrel_dialogs PROPERTIES AUTOMOC ON AUTORCC ON)
target_include_directories(vantrel_dialogs PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(vantrel_dialogs PUBLIC vantrel_system Qt6::Widgets Qt6::Svg)
# The maker's web site, for the About box's link and the tray menu's "Visit
# Our Site" and "Download The Last Version". Empty (the default: there is no
# site yet) hides them all.
set(VANTREL_SITE_URL "" CACHE STRING "The maker's web site; empty hides every link to it")
target_compile_definitions(vantrel_dialogs PUBLIC VANTREL_SITE_URL="${VANTREL_SITE_URL}")
